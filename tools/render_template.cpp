// kt4-render: draws dialog templates offscreen to PNG files, so a layout can be checked against its
// table without a desktop. Each picture shows the client area under a plain title bar.
//
//   kt4-render --out DIR                 every template, as DIR/dialog-<id>.png
//   kt4-render --out DIR --id 141        one template
//   kt4-render --out DIR --id 141 --menu 153 --show-hidden
//   kt4-render --out DIR --main-window   the running main window, listing converters simulated on 127.0.0.1
//       [--count N]                      N converters of a site (halls, stores, offices) instead of four
//       [--filter TEXT] [--sort COLUMN[:desc]] [--size WxH] [--name FILE]
//                                        the list filtered and ordered, in a window of that size
//   kt4-render --out DIR --usb-road      the USB dialog connected to the simulator's console (on a
//                                        pseudo-terminal), its progress panel, the information dialog,
//                                        and the dialog after a read whose Ethernet reply was noise
//   kt4-render --out DIR --message-box   the desktop's message box "Pobrano konfigurację", as
//                                        DIR/message-box.png, and the console exchange's other endings
//                                        (a read that missed settings, no prompt, a console found logged
//                                        out, a half-typed line) as DIR/message-box-<name>.png
//   --screen WxH --scale F               draws on a screen of W x H pixels at F times the size
//                                        (QT_SCALE_FACTOR), as a desktop at 200 % has it; --suffix S
//                                        ends each file's name
//
// Settings are kept in a temporary folder for the run: the pictures never depend on what the person
// running the tool chose before, and the tool's connection is not remembered for them.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "addp/addp.h"
#include "app/main_dlg.h"
#include "platform/base/messages.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/services.h"
#include "platform/ui/test_hooks.h"
#include "res/resource.h"
#include "res/strings.h"
#include "res/templates.h"
#include "sim/console_emulator.h"
#include "sim/discovery_responder.h"
#include "usbdlg/usb_config_dialog.h"

namespace {

using kt4::ui::Dialog;

// A title bar in the style of a classic desktop dialog: caption on the left, close box on the right. At a
// scale above 1 the frame is drawn at the same scale as the window.
QPixmap WithTitleBar(const QPixmap& client, const QString& caption, bool has_close_box) {
  const int bar = caption.isNull() ? 0 : 24;
  const int border = caption.isNull() ? 0 : 3;
  const qreal dpr = client.devicePixelRatio();
  const QSize size = client.deviceIndependentSize().toSize();
  QPixmap framed(QSize(size.width() + 2 * border, size.height() + bar + 2 * border) * dpr);
  framed.setDevicePixelRatio(dpr);
  framed.fill(QColor(0xd4, 0xd0, 0xc8));
  QPainter painter(&framed);
  if (bar > 0) {
    QLinearGradient gradient(0, 0, framed.width(), 0);
    gradient.setColorAt(0, QColor(0x0a, 0x24, 0x6a));
    gradient.setColorAt(1, QColor(0xa6, 0xca, 0xf0));
    const int width = size.width() + 2 * border;
    painter.fillRect(border, border, width - 2 * border, bar, gradient);
    QFont font(QStringLiteral("DejaVu Sans"), 9, QFont::Bold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(border + 6, border, width - 40, bar), Qt::AlignVCenter | Qt::AlignLeft, caption);
    if (has_close_box) {
      QRect box(width - border - 22, border + 3, 18, bar - 6);
      painter.fillRect(box, QColor(0xd4, 0xd0, 0xc8));
      painter.setPen(Qt::black);
      painter.drawText(box, Qt::AlignCenter, QStringLiteral("×"));
    }
  }
  painter.drawPixmap(border, border + bar, client);
  return framed;
}

struct Options {
  QString out_dir;
  std::vector<int> ids;
  int menu = 0;
  bool show_hidden = false;
  bool main_window = false;
  bool usb_road = false;
  bool message_box = false;
  // The main window's list.
  int count = 4;
  QString filter;
  int sort_column = -1;
  bool sort_descending = false;
  QSize size;
  QString name = QStringLiteral("main-window.png");
  QString suffix;  // before ".png" in every file's name
};

QString FileName(const Options& options, QString name) {
  return name.insert(name.lastIndexOf(QLatin1Char('.')), options.suffix);
}

// A site's converters: halls, stores, offices and gates, numbered as a site numbers them.
std::vector<kt4::sim::Converter> Site(int count) {
  std::vector<kt4::sim::Converter> converters = kt4::sim::GenerateConverters(static_cast<std::size_t>(count));
  static const char* const kAreas[] = {"hala", "magazyn", "biuro", "brama", "kotlownia"};
  for (std::size_t i = 0; i < converters.size(); ++i) {
    converters[i].network_name = std::string(kAreas[i % std::size(kAreas)]) + "-" + std::to_string(i / 5 + 1);
    converters[i].device_name = i % 7 == 3 ? "Digi Connect ME2" : "Digi Connect ME";
  }
  return converters;
}

bool Save(const QPixmap& picture, const QString& path) {
  if (!picture.save(path)) {
    std::fprintf(stderr, "kt4-render: cannot write %s\n", path.toLocal8Bit().constData());
    return false;
  }
  std::printf("%s\n", path.toLocal8Bit().constData());
  return true;
}

void PumpFor(int milliseconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < milliseconds) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
}

// The real main window, searching on loopback only, answered by a few simulated converters.
bool RenderMainWindow(const Options& options) {
  ::setenv("KT4_ADDP_INTERFACES", "127.0.0.1", 1);
  kt4::sim::ResponderOptions sim_options;
  sim_options.port = 0;
  if (options.count == 4) {
    sim_options.converters = kt4::sim::GenerateConverters(4);
    sim_options.converters[1].device_name = "Digi Connect ME";
    sim_options.converters[2].network_name = "hala-produkcyjna";
  } else {
    sim_options.converters = Site(options.count);
  }
  kt4::sim::DiscoveryResponder responder(sim_options);
  std::string error;
  if (!responder.Start(&error)) {
    std::fprintf(stderr, "kt4-render: simulator: %s\n", error.c_str());
    return false;
  }
  ::setenv("KT4_ADDP_PORT", std::to_string(responder.Port()).c_str(), 1);

  CMainDlg dialog;
  QPixmap shot;
  kt4::ui::test_hooks::SetModalStartObserver([&](Dialog& d) {
    kt4::ui::ListView list(&d, kt4::res::IDC_CONVERTER_LIST);
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000 && (list.GetItemCount() < options.count || list.GetItemData(0) == 0)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QWidget* window = kt4::ui::test_hooks::WindowWidget(d);
    if (options.size.isValid()) {
      window->resize(options.size);
    }
    if (options.sort_column >= 0) {
      auto* view = static_cast<QAbstractItemView*>(
          kt4::ui::test_hooks::ControlWidget(d, kt4::res::IDC_CONVERTER_LIST));
      QHeaderView* header = static_cast<QTreeView*>(view)->header();
      for (int click = 0; click < (options.sort_descending ? 2 : 1); ++click) {
        emit header->sectionClicked(options.sort_column);  // as a click on the column's header
      }
    }
    if (!options.filter.isEmpty()) {
      d.GetDlgItem(kt4::res::IDC_FILTER).SetText(options.filter.toStdString());
      d.SendCommand(kt4::res::IDC_FILTER, kt4::ui::EN_CHANGE);
    }
    PumpFor(100);
    shot = window->grab();
    d.EndDialog(kt4::ui::IDCANCEL);
  });
  dialog.DoModal();
  kt4::ui::test_hooks::SetModalStartObserver(nullptr);
  const kt4::ui::DialogTemplate& t = dialog.dialog_template();
  return Save(WithTitleBar(shot, QString::fromUtf8(kt4::Tr(t.caption)), true),
              QDir(options.out_dir).filePath(FileName(options, options.name)));
}

// Message boxes are answered at once, so that a scripted run goes on; everything else is the desktop's.
class AnsweringServices : public kt4::ui::Services {
 public:
  int ShowMessageBox(const kt4::ui::MessageBoxRequest&) override { return kt4::ui::IDOK; }
  std::optional<std::string> GetOpenFileName(const kt4::ui::FileDialogRequest&) override {
    return std::nullopt;
  }
  std::optional<std::string> GetSaveFileName(const kt4::ui::FileDialogRequest&) override {
    return std::nullopt;
  }
  bool OpenUrl(const std::string&) override { return false; }
  void SetWaitCursor(bool) override {}
};

QPixmap Framed(QWidget* window, const char* caption) {
  return WithTitleBar(window->grab(), QString::fromUtf8(kt4::Tr(caption)), true);
}

// The USB dialog against the simulator's console on a pseudo-terminal: the progress panel while it
// connects, the dialog connected with the configuration read, and the information dialog with a reply.
bool RenderUsbRoad(const Options& options) {
  kt4::sim::ConsoleEmulator console;
  std::string error;
  if (!console.Start(&error)) {
    std::fprintf(stderr, "kt4-render: console: %s\n", error.c_str());
    return false;
  }
  ::setenv("KT4_SERIAL_ADAPTERS", console.AdapterEntry().c_str(), 1);
  AnsweringServices services;
  kt4::ui::SetServices(&services);
  const char* usb_caption = kt4::res::FindDialogTemplate(kt4::res::IDD_USB_CONFIG)->caption;
  QDir out(options.out_dir);
  int saved = 0;
  auto save = [&](const QPixmap& picture, const char* name) {
    saved += Save(picture, out.filePath(FileName(options, QString::fromUtf8(name)))) ? 1 : 0;
  };
  bool panel_drawn = false;
  kt4::ui::test_hooks::SetModalStartObserver([&](Dialog& d) {
    QWidget* window = kt4::ui::test_hooks::WindowWidget(d);
    switch (d.dialog_template().id) {
      case kt4::res::IDD_USB_CONFIG:
        d.GetDlgItem(kt4::res::IDC_USB_USER).SetText(kt4::sim::kConsoleUser);
        d.GetDlgItem(kt4::res::IDC_USB_PASSWORD).SetText(kt4::sim::kConsolePassword);
        kt4::ui::Button(&d, kt4::res::IDC_USB_CONNECT).Click();  // returns once the read has ended
        PumpFor(100);
        save(Framed(window, usb_caption), "usb-connected.png");
        kt4::ui::Button(&d, kt4::res::IDC_USB_DEVICE_INFO).Click();
        // The Ethernet reply spoilt: the read names what it missed and leaves that field empty.
        console.InjectFault({kt4::sim::ConsoleFaultKind::kGarbage, "show ethernet"});
        kt4::ui::Button(&d, kt4::res::IDC_USB_READ_CONFIG).Click();
        PumpFor(100);
        save(Framed(window, usb_caption), "usb-read-incomplete.png");
        d.SendCommand(kt4::ui::IDCANCEL);
        break;
      case kt4::res::IDD_PROGRESS:
        if (!std::exchange(panel_drawn, true)) {
          PumpFor(1500);  // the bar fills a little
          save(Framed(window->window(), usb_caption), "usb-progress.png");
        }
        break;
      case kt4::res::IDD_DEVICE_INFO:
        kt4::ui::Button(&d, 1071).Click();  // "Ustawienia IP"
        PumpFor(100);
        save(Framed(window, d.dialog_template().caption), "usb-info.png");
        d.SendCommand(kt4::ui::IDCANCEL);
        break;
      default:
        break;
    }
  });
  CWLan dialog;
  dialog.DoModal();
  kt4::ui::test_hooks::SetModalStartObserver(nullptr);
  kt4::ui::SetServices(nullptr);
  return saved == 4;
}

// The message box that a configuration read ends with, as the desktop shows it.
bool RenderMessageBox(const Options& options) {
  kt4::ui::SetServices(nullptr);
  struct Box {
    const char* file;
    std::string text;
  };
  const std::string not_read = kt4::res::LoadString(kt4::res::IDS_FIELD_IP_ADDRESS) + "\n" +
                               kt4::res::LoadString(kt4::res::IDS_FIELD_SUBNET_MASK);
  const Box boxes[] = {
      {"message-box.png", kt4::res::LoadString(kt4::res::IDS_CONFIG_READ)},
      {"message-box-read-incomplete.png",
       kt4::res::LoadString(kt4::res::IDS_CONFIG_READ_INCOMPLETE, {not_read})},
      {"message-box-no-prompt.png", kt4::res::LoadString(kt4::res::IDS_NO_PROMPT)},
      {"message-box-logged-out.png", kt4::res::LoadString(kt4::res::IDS_CONSOLE_LOGGED_OUT)},
      {"message-box-half-typed.png", kt4::res::LoadString(kt4::res::IDS_CONNECTION_ERROR) + "\n\n" +
                                         kt4::res::LoadString(kt4::res::IDS_HALF_TYPED_LINE)},
  };
  int saved = 0;
  for (const Box& b : boxes) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) {
        return;
      }
      poll.stop();
      saved += Save(WithTitleBar(box->grab(), box->windowTitle(), true),
                    QDir(options.out_dir).filePath(QString::fromUtf8(b.file)))
                   ? 1
                   : 0;
      box->button(QMessageBox::Ok)->click();
    });
    poll.start(10);
    kt4::ui::GetServices().ShowMessageBox(kt4::ui::MessageBoxRequest{0, kt4::ui::kAppTitle, b.text});
  }
  return saved == static_cast<int>(std::size(boxes));
}

bool Render(const Options& options, int id) {
  const kt4::ui::DialogTemplate* t = kt4::res::FindDialogTemplate(id);
  if (t == nullptr) {
    std::fprintf(stderr, "kt4-render: no dialog template %d\n", id);
    return false;
  }
  Dialog dialog(*t);
  QPixmap shot;
  kt4::ui::test_hooks::SetModalStartObserver([&](Dialog& d) {
    if (options.menu != 0) {
      d.SetMenu(kt4::res::FindMenuTemplate(options.menu));
    }
    if (options.show_hidden) {
      for (const auto& control : t->controls) {
        if (control.id != -1) {
          d.GetDlgItem(control.id).Show(true);
        }
      }
    }
    QCoreApplication::processEvents();
    shot = kt4::ui::test_hooks::WindowWidget(d)->grab();
    d.EndDialog(kt4::ui::IDOK);
  });
  dialog.DoModal();
  kt4::ui::test_hooks::SetModalStartObserver(nullptr);
  bool framed = (t->style & kt4::ui::kCaption) != 0;
  QPixmap picture = WithTitleBar(shot, framed ? QString::fromUtf8(kt4::Tr(t->caption)) : QString(),
                                 (t->style & kt4::ui::kSysMenu) != 0);
  return Save(picture,
              QDir(options.out_dir).filePath(FileName(options, QStringLiteral("dialog-%1.png").arg(id))));
}

constexpr const char* kUsage =
    "usage: kt4-render --out DIR [--id N]... [--menu N] [--show-hidden]\n"
    "       kt4-render --out DIR --main-window [--count N] [--filter TEXT] [--sort COLUMN[:desc]]\n"
    "                  [--size WxH] [--name FILE]\n"
    "       kt4-render --out DIR --usb-road | --message-box\n"
    "       each with [--screen WxH] [--scale F] [--suffix S]\n";

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string screen;  // WxH of the offscreen screen, when given
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      options.out_dir = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--id" && i + 1 < argc) {
      options.ids.push_back(std::atoi(argv[++i]));
    } else if (arg == "--menu" && i + 1 < argc) {
      options.menu = std::atoi(argv[++i]);
    } else if (arg == "--main-window") {
      options.main_window = true;
    } else if (arg == "--usb-road") {
      options.usb_road = true;
    } else if (arg == "--show-hidden") {
      options.show_hidden = true;
    } else if (arg == "--message-box") {
      options.message_box = true;
    } else if (arg == "--count" && i + 1 < argc) {
      options.count = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--filter" && i + 1 < argc) {
      options.filter = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--sort" && i + 1 < argc) {
      const std::string sort = argv[++i];
      options.sort_column = std::atoi(sort.c_str());
      options.sort_descending = sort.find(":desc") != std::string::npos;
    } else if (arg == "--size" && i + 1 < argc) {
      int width = 0, height = 0;
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) == 2) {
        options.size = QSize(width, height);
      }
    } else if (arg == "--name" && i + 1 < argc) {
      options.name = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--suffix" && i + 1 < argc) {
      options.suffix = QString::fromLocal8Bit(argv[++i]);
    } else if (arg == "--screen" && i + 1 < argc) {
      screen = argv[++i];
    } else if (arg == "--scale" && i + 1 < argc) {
      ::setenv("QT_SCALE_FACTOR", argv[++i], 1);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (options.out_dir.isEmpty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/kt4-render-XXXXXX"));
  int screen_width = 0, screen_height = 0;
  if (!screen.empty() && std::sscanf(screen.c_str(), "%dx%d", &screen_width, &screen_height) == 2) {
    // The offscreen platform's screen, from a file of its own format.
    const QString config = scratch.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(
          QStringLiteral("{ \"screens\": [ { \"name\": \"screen\", \"x\": 0, \"y\": 0, \"width\": %1, "
                         "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1 } ] }")
              .arg(screen_width)
              .arg(screen_height)
              .toUtf8());
      file.close();
      ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.toStdString()).c_str(), 1);
    }
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
    QDir().mkpath(QStringLiteral("/tmp/kt4-render-runtime"));
    QFile::setPermissions(QStringLiteral("/tmp/kt4-render-runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    ::setenv("XDG_RUNTIME_DIR", "/tmp/kt4-render-runtime", 1);
  }
  QTemporaryDir settings_home(QDir::tempPath() + QStringLiteral("/kt4-render-config-XXXXXX"));
  if (!settings_home.isValid()) {
    std::fprintf(stderr, "kt4-render: no temporary folder for the settings\n");
    return 1;
  }
  ::setenv("XDG_CONFIG_HOME", settings_home.path().toLocal8Bit().constData(), 1);
  kt4::ui::Application app(argc, argv);
  QDir().mkpath(options.out_dir);
  if (options.main_window) {
    return RenderMainWindow(options) ? 0 : 1;
  }
  if (options.usb_road) {
    return RenderUsbRoad(options) ? 0 : 1;
  }
  if (options.message_box) {
    return RenderMessageBox(options) ? 0 : 1;
  }
  if (options.ids.empty()) {
    for (int id : kt4::res::DialogTemplateIds()) {
      options.ids.push_back(id);
    }
  }
  bool ok = true;
  for (int id : options.ids) {
    ok = Render(options, id) && ok;
  }
  return ok ? 0 : 1;
}

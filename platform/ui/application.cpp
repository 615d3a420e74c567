#include "platform/ui/application.h"

#include <QApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/base/messages.h"
#include "platform/base/stop_signals.h"
#include "platform/sync/worker.h"
#include "platform/ui/dialog.h"
#include "platform/ui/thread_handover.h"
#include "platform/ui/window_impl.h"

namespace kt4::ui {
namespace {

// A worker's synchronous call, waiting for the user-interface thread to carry it out.
struct PendingCall {
  const std::function<void()>* fn;
  bool done = false;
};

// Guarded by calls_mutex: the calls waiting for the user-interface thread, oldest first. Each waiting
// worker owns its PendingCall and sleeps on calls_done until the call is marked done. Posted calls wait
// for nobody.
std::mutex calls_mutex;
std::condition_variable calls_done;
std::deque<PendingCall*> pending_calls;
std::deque<std::function<void()>> posted_calls;
// Set when the application goes: calls made afterwards are not queued (nobody would serve them).
bool calls_closed = true;

// Runs every call waiting for the user-interface thread. A call may open a nested event loop (a message
// box), which serves the calls that come meanwhile.
void ServePendingCalls() {
  for (;;) {
    PendingCall* call = nullptr;
    {
      std::lock_guard lock(calls_mutex);
      if (pending_calls.empty()) {
        return;
      }
      call = pending_calls.front();
      pending_calls.pop_front();
    }
    (*call->fn)();
    std::lock_guard lock(calls_mutex);
    call->done = true;
    calls_done.notify_all();
  }
}

// Runs the posted calls that are waiting.
void ServePostedCalls() {
  std::deque<std::function<void()>> due;
  {
    std::lock_guard lock(calls_mutex);
    due.swap(posted_calls);
  }
  for (auto& fn : due) {
    fn();
  }
}

// Receives the wake-up that a worker posts with each call, so that any event loop of the user-interface
// thread (modal runs included) serves the calls.
class CallDispatcher : public QObject {
 public:
  static QEvent::Type Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  bool event(QEvent* event) override {
    TakeOver(event);  // before anything of it is read: a worker may have made it
    if (event->type() == Type()) {
      ServePendingCalls();
      ServePostedCalls();
      return true;
    }
    return QObject::event(event);
  }
};

CallDispatcher* dispatcher = nullptr;       // lives with the application object
QTranslator* toolkit_translator = nullptr;  // user-interface thread only; lives with the application object

// Called with calls_mutex held, so that the dispatcher cannot go meanwhile.
void WakeUiThread() {
  auto* wake = new QEvent(CallDispatcher::Type());
  HandOver(wake);
  QCoreApplication::postEvent(dispatcher, wake);
}

}  // namespace

struct Application::Impl {
  Impl(int& argc, char** argv) : app(argc, argv) {
    // Dialogs come and go during one run of the program; only the application ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Wayland takes this as the program's app id, and X desktops read it too: the program's windows
    // belong to its desktop entry (kt4config.desktop) and show its icon.
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
    InstallAccessibility();
    LoadToolkitTranslations();
    dispatcher = new CallDispatcher;
    {
      std::lock_guard lock(calls_mutex);
      calls_closed = false;
    }
    // A join of a worker on this thread keeps serving the worker's calls.
    sync::SetJoinPump(IsUiThread, ServePendingCalls);
  }
  ~Impl() {
    RemoveAccessibility();
    delete toolkit_translator;
    toolkit_translator = nullptr;
    sync::SetJoinPump(nullptr, nullptr);
    {
      std::lock_guard lock(calls_mutex);
      calls_closed = true;
      posted_calls.clear();
    }
    ServePendingCalls();  // the calls queued before the close still get their answer
    delete dispatcher;
    dispatcher = nullptr;
  }
  QApplication app;
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {}

void EndRunsOnStopSignal() {
  // A signal handler can only note the signal (StopSignals): this timer looks at the note.
  constexpr int kLookMs = 200;
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, [] {
    if (StopSignals::Received() == 0) {
      return;
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) {
        continue;
      }
      if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        box->reject();
      } else if (auto* files = qobject_cast<QFileDialog*>(widget)) {
        files->reject();
      }
    }
    EndEveryModalRun(IDCANCEL);
  });
  timer->start(kLookMs);
}

Application::~Application() = default;

bool LoadToolkitTranslations() {
  if (QCoreApplication::instance() == nullptr) {
    return false;
  }
  delete toolkit_translator;  // uninstalls itself
  toolkit_translator = nullptr;
  const std::string language = kt4::MessageLanguage();
  if (language == kt4::kFallbackLanguage) {
    return true;  // Qt's own texts are English
  }
  auto translator = std::make_unique<QTranslator>();
  // "qtbase_pt_BR" is looked for as it stands, then as "qtbase_pt".
  if (!translator->load(QStringLiteral("qtbase_") + QString::fromStdString(language),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  QCoreApplication::installTranslator(translator.get());
  toolkit_translator = translator.release();
  return true;
}

bool IsUiThread() {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void InvokeOnUiThread(const std::function<void()>& fn) {
  if (IsUiThread()) {
    fn();
    return;
  }
  PendingCall call{&fn};
  std::unique_lock lock(calls_mutex);
  if (calls_closed) {
    return;  // no application, or it is going: nothing would carry the call out
  }
  pending_calls.push_back(&call);
  WakeUiThread();
  calls_done.wait(lock, [&] { return call.done; });
}

void PostToUiThread(std::function<void()> fn) {
  std::lock_guard lock(calls_mutex);
  if (calls_closed) {
    return;
  }
  posted_calls.push_back(std::move(fn));
  WakeUiThread();
}

}  // namespace kt4::ui

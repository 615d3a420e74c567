// The IPv4 address control's widget (ip_address_widget.h).
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QToolTip>
#include <QValidator>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/base/messages.h"
#include "platform/net/address.h"
#include "platform/ui/ip_address_widget.h"
#include "platform/ui/qt_text.h"

namespace kt4::ui {
namespace {

constexpr int kFields = 4;
constexpr int kLastField = kFields - 1;
constexpr int kMaxDigits = 3;
constexpr int kMaxValue = 255;
// How long a hint stays up unless the user goes on first.
constexpr int kHintMs = 6000;

constexpr const char* kValueTooLarge =
    kt4::TrMark("%s to nie jest poprawna wartość: każde pole adresu przyjmuje liczbę od 0 do 255.");
// A field's accessible name: its place and the number of fields ("1 z 4").
constexpr const char* kFieldName = kt4::TrMark("%s z %s");
constexpr const char* kNotAnAddress =
    kt4::TrMark("Ten tekst nie jest adresem IP: adres to cztery liczby od 0 do 255 rozdzielone kropkami.");

// Up to three digits of at most 255: whatever way text reaches a field (an input method, an undo), it
// never holds more.
class FieldValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    if (input.size() > kMaxDigits) {
      return Invalid;
    }
    for (QChar c : input) {
      if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
        return Invalid;
      }
    }
    return input.isEmpty() || input.toInt() <= kMaxValue ? Acceptable : Invalid;
  }
};

// Plain keys, with Shift and the keypad allowed: they type characters.
bool IsTyping(const QKeyEvent* key) {
  return (key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier)) == Qt::NoModifier;
}

bool IsPlainKey(const QKeyEvent* key) {
  return (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// "." and a space move on, as does the keypad's decimal key where a layout gives it a comma.
bool IsSeparator(const QKeyEvent* key) {
  if (!IsTyping(key)) {
    return false;
  }
  return key->key() == Qt::Key_Period || key->key() == Qt::Key_Space ||
         (key->key() == Qt::Key_Comma && (key->modifiers() & Qt::KeypadModifier));
}

std::optional<QChar> TypedDigit(const QKeyEvent* key) {
  const QString text = key->text();
  if (!IsTyping(key) || text.size() != 1 || text[0] < QLatin1Char('0') || text[0] > QLatin1Char('9')) {
    return std::nullopt;
  }
  return text[0];
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// A field

IpAddressField::IpAddressField(IpAddressWidget* control, int index)
    : QLineEdit(control), control_(control), index_(index) {
  setFrame(false);
  setAlignment(Qt::AlignCenter);
  setMaxLength(kMaxDigits);
  setValidator(new FieldValidator(this));
}

void IpAddressField::keyPressEvent(QKeyEvent* event) {
  if (control_->FieldKey(index_, event)) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

QMenu* IpAddressField::MakeContextMenu() {
  QMenu* menu = createStandardContextMenu();
  // The edit's own entries, known by their texts (the edit's, in its translation context); copy, cut and
  // paste are the control's.
  auto is = [](const QAction* action, const char* text) {
    return action->text().section(QLatin1Char('\t'), 0, 0) == QCoreApplication::translate("QLineEdit", text);
  };
  const bool has_text = !QGuiApplication::clipboard()->text().isEmpty();
  for (QAction* action : menu->actions()) {
    if (is(action, "&Paste")) {
      action->disconnect();
      action->setEnabled(has_text && isEnabled());
      connect(action, &QAction::triggered, this,
              [this] { control_->Paste(index_, QGuiApplication::clipboard()->text()); });
    } else if (is(action, "&Copy")) {
      action->disconnect();
      action->setEnabled(!control_->IsBlank());
      connect(action, &QAction::triggered, this, [this] { control_->Copy(); });
    } else if (is(action, "Cu&t")) {
      action->disconnect();
      action->setEnabled(hasSelectedText() && isEnabled());
      connect(action, &QAction::triggered, this, [this] {
        control_->Copy();
        del();
      });
    }
  }
  return menu;
}

void IpAddressField::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = MakeContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

void IpAddressField::mouseReleaseEvent(QMouseEvent* event) {
  // The middle button pastes the X selection: as any paste, a whole address or nothing.
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (event->button() == Qt::MiddleButton && clipboard->supportsSelection()) {
    if (isEnabled()) {
      control_->Paste(index_, clipboard->text(QClipboard::Selection));
    }
    event->accept();
    return;
  }
  QLineEdit::mouseReleaseEvent(event);
}

void IpAddressField::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasText()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void IpAddressField::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasText()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void IpAddressField::dropEvent(QDropEvent* event) {
  control_->Paste(index_, event->mimeData()->text());
  event->acceptProposedAction();
}

void IpAddressField::focusOutEvent(QFocusEvent* event) {
  control_->Normalise(index_);
  QLineEdit::focusOutEvent(event);
}

bool IpAddressField::focusNextPrevChild(bool next) {
  // Only the first field is in the dialog's tab order: the way back starts from there, else it would
  // stop at the first field of this same control.
  if (!next && index_ != 0) {
    control_->field(0)->setFocus(Qt::OtherFocusReason);
  }
  return QLineEdit::focusNextPrevChild(next);
}

// ---------------------------------------------------------------------------------------------------------
// The control

IpAddressWidget::IpAddressWidget(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::NoFrame);
  setContentsMargins(2, 2, 2, 2);
  setAutoFillBackground(false);
  setBackgroundRole(QPalette::Base);
  for (int i = 0; i < kFields; ++i) {
    auto* field = new IpAddressField(this, i);
    // Only the first field is a tab stop: Tab leaves the control, "." and the arrows move between fields.
    field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
    QObject::connect(field, &QLineEdit::textEdited, this, [this, i] { OnEdited(i); });
    // Assistive technology names the control by its label and each field by its place in it.
    QString name = Qs(kt4::Tr(kFieldName));
    for (int value : {i + 1, kFields}) {
      if (qsizetype at = name.indexOf(QLatin1String("%s")); at >= 0) {
        name.replace(at, 2, QString::number(value));
      }
    }
    field->setAccessibleName(name);
    fields_[static_cast<std::size_t>(i)] = field;
  }
  setFocusProxy(fields_[0]);
  setFocusPolicy(Qt::StrongFocus);
}

void IpAddressWidget::resizeEvent(QResizeEvent*) {
  // Four fields with a dot drawn in the gap between each pair (drawn, not labels: a screen reader has
  // nothing to read in them).
  const QRect inner = contentsRect();
  const int dot = std::max(4, fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2);
  const int field_width = (inner.width() - 3 * dot) / 4;
  int x = inner.left();
  for (int i = 0; i < kFields; ++i) {
    field(i)->setGeometry(x, inner.top(), field_width, inner.height());
    x += field_width + dot;
  }
}

void IpAddressWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionFrame option;
  option.initFrom(this);
  option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  if (HasFieldFocus()) {
    option.state |= QStyle::State_HasFocus;
  }
  style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
  for (int i = 0; i < kLastField; ++i) {
    const QRect left = field(i)->geometry();
    const QRect gap(left.right() + 1, left.top(), field(i + 1)->geometry().left() - left.right() - 1,
                    left.height());
    painter.drawText(gap, Qt::AlignCenter, QStringLiteral("."));
  }
}

void IpAddressWidget::MoveTo(int index, Caret caret) {
  IpAddressField* target = field(index);
  target->setFocus(Qt::OtherFocusReason);
  switch (caret) {
    case Caret::kStart:
      target->setCursorPosition(0);
      break;
    case Caret::kEnd:
      target->setCursorPosition(static_cast<int>(target->text().size()));
      break;
    case Caret::kSelectAll:
      target->selectAll();
      break;
  }
}

void IpAddressWidget::OnEdited(int index) {
  IpAddressField* edited = field(index);
  if (index < kLastField && edited->text().size() == kMaxDigits && edited->cursorPosition() == kMaxDigits &&
      !edited->hasSelectedText()) {
    MoveTo(index + 1, Caret::kSelectAll);
    moved_on_to_ = index + 1;  // after the move: leaving the full field is no key of the user's
  }
}

void IpAddressWidget::ShowHint(int index, const QString& text) {
  last_hint_ = text;
  IpAddressField* at = field(index);
  QToolTip::showText(at->mapToGlobal(QPoint(0, at->height())), text, at, QRect(), kHintMs);
}

// One branch per kind of key that the address control gives a meaning of its own (a modifier alone,
// paste, copy and cut, the keys that cross fields, a digit, any other character): a flat table of keys,
// which reads best in one function.
bool IpAddressWidget::FieldKey(int index, QKeyEvent* key) {
  IpAddressField* current = field(index);
  switch (key->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
      return false;  // a modifier alone types nothing (a layout may need Shift for ".")
    default:
      break;
  }
  // Only the key right after the control moved on by itself is taken by that move.
  const bool right_after_move = moved_on_to_ == index;
  moved_on_to_ = -1;

  if (key->matches(QKeySequence::Paste)) {
    Paste(index, QGuiApplication::clipboard()->text());
    return true;
  }
  if (key->matches(QKeySequence::Copy)) {
    Copy();
    return true;
  }
  if (key->matches(QKeySequence::Cut)) {
    Copy();
    if (current->hasSelectedText()) {
      current->del();
    }
    return true;
  }
  if (IsSeparator(key)) {
    if (!right_after_move && index < kLastField && !current->text().isEmpty()) {
      MoveTo(index + 1, Caret::kSelectAll);
    }
    return true;
  }
  const int length = static_cast<int>(current->text().size());
  const bool caret_only = !current->hasSelectedText();
  if (IsPlainKey(key)) {
    switch (key->key()) {
      case Qt::Key_Right:
        if (caret_only && current->cursorPosition() == length && index < kLastField) {
          MoveTo(index + 1, Caret::kStart);
          return true;
        }
        return false;
      case Qt::Key_Left:
        if (caret_only && current->cursorPosition() == 0 && index > 0) {
          MoveTo(index - 1, Caret::kEnd);
          return true;
        }
        return false;
      case Qt::Key_Backspace:
        if (caret_only && current->cursorPosition() == 0 && index > 0) {
          MoveTo(index - 1, Caret::kEnd);
          field(index - 1)->backspace();
          return true;
        }
        return false;
      case Qt::Key_Home:
        MoveTo(0, Caret::kStart);
        return true;
      case Qt::Key_End:
        MoveTo(kLastField, Caret::kEnd);
        return true;
      default:
        break;
    }
  }
  if (std::optional<QChar> digit = TypedDigit(key)) {
    const QString text = current->text();
    const int from = caret_only ? current->cursorPosition() : current->selectionStart();
    const int to = caret_only ? from : current->selectionEnd();
    const QString after = text.left(from) + *digit + text.mid(to);
    if (after.size() > kMaxDigits) {
      // A digit at the end of a full field goes on into the next one.
      if (caret_only && from == length && index < kLastField) {
        MoveTo(index + 1, Caret::kSelectAll);
        QKeyEvent again(key->type(), key->key(), key->modifiers(), key->text());
        QCoreApplication::sendEvent(field(index + 1), &again);
      }
      return true;
    }
    if (after.toInt() > kMaxValue) {
      ShowHint(index, Qs(kt4::Tr(kValueTooLarge)).replace(QLatin1String("%s"), after));
      return true;  // the field keeps what it had
    }
    return false;  // the edit types it, and OnEdited moves on from a full field
  }
  // Any other character is no part of an address.
  return IsTyping(key) && !key->text().isEmpty() && key->text()[0].isPrint();
}

bool IpAddressWidget::Paste(int index, const QString& text) {
  std::optional<net::Ipv4> address = net::ParseIpv4(text.trimmed().toStdString());
  if (!address) {
    ShowHint(index, Qs(kt4::Tr(kNotAnAddress)));
    return false;
  }
  IpAddressControl::Bytes bytes{};
  std::memcpy(bytes.data(), &*address, bytes.size());
  SetBytes(bytes);
  MoveTo(kLastField, Caret::kEnd);
  return true;
}

void IpAddressWidget::Copy() const {
  if (!IsBlank()) {
    QGuiApplication::clipboard()->setText(Text());
  }
}

void IpAddressWidget::Normalise(int index) {
  IpAddressField* f = field(index);
  if (!f->text().isEmpty()) {
    const QString number = QString::number(f->text().toInt());
    if (number != f->text()) {
      f->setText(number);
    }
  }
  if (moved_on_to_ == index && !f->hasFocus()) {
    moved_on_to_ = -1;
  }
}

void IpAddressWidget::SetBytes(const IpAddressControl::Bytes& bytes) {
  for (int i = 0; i < kFields; ++i) {
    field(i)->setText(QString::number(bytes[static_cast<std::size_t>(i)]));
  }
}

int IpAddressWidget::GetBytes(IpAddressControl::Bytes& bytes) const {
  int filled = 0;
  for (int i = 0; i < kFields; ++i) {
    const QString text = field(i)->text();
    bytes[static_cast<std::size_t>(i)] =
        text.isEmpty() ? 0 : static_cast<std::uint8_t>(std::min(kMaxValue, text.toInt()));
    filled += text.isEmpty() ? 0 : 1;
  }
  return filled;
}

void IpAddressWidget::Clear() {
  for (IpAddressField* f : fields_) {
    f->clear();
  }
}

bool IpAddressWidget::IsBlank() const {
  return std::all_of(fields_.begin(), fields_.end(), [](IpAddressField* f) { return f->text().isEmpty(); });
}

QString IpAddressWidget::Text() const {
  if (IsBlank()) {
    return QString();
  }
  QStringList parts;
  for (IpAddressField* f : fields_) {
    parts << (f->text().isEmpty() ? QString() : QString::number(f->text().toInt()));
  }
  return parts.join(QLatin1Char('.'));
}

void IpAddressWidget::SetText(const QString& text) {
  Clear();
  const QStringList parts = Qs(net::AddressFieldText(text.toStdString())).split(QLatin1Char('.'));
  for (int i = 0; i < kFields && i < parts.size(); ++i) {
    field(i)->setText(parts[i]);
  }
}

bool IpAddressWidget::HasFieldFocus() const {
  return std::any_of(fields_.begin(), fields_.end(), [](IpAddressField* f) { return f->hasFocus(); });
}

}  // namespace kt4::ui

// The IPv4 address control's widget: four fields of 0..255 that read as one control, typed as people
// type addresses and as the desktop platform's own address control takes them. Private to the dialog
// layer (and to its tests).
#pragma once

#include <QFrame>
#include <QLineEdit>

#include <array>

#include "platform/ui/dialog.h"

class QMenu;

namespace kt4::ui {

class IpAddressWidget;

// One field of the control. It hands every key, paste, copy and drop to its control first.
class IpAddressField : public QLineEdit {
 public:
  IpAddressField(IpAddressWidget* control, int index);
  // The field's context menu: the edit's own, with copy giving the dotted address and paste taking a
  // whole address. The caller owns it.
  QMenu* MakeContextMenu();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // Shift+Tab from any field goes to the control before this one, as Tab from any field goes to the next.
  bool focusNextPrevChild(bool next) override;

 private:
  IpAddressWidget* control_;
  int index_;
};

// Typing:
//  - digits only; a field that holds three digits moves on to the next field, its text selected, so that
//    typing there replaces it; a "." or a space right after that move is taken by it and moves no
//    further; otherwise "." or a space moves on from a field that holds a number; a digit typed at the
//    end of a full field goes on into the next one;
//  - a digit that would make a number above 255 is refused: the field keeps what it had and a hint says
//    why (a number is never clamped);
//  - Backspace at the start of a field deletes the last digit of the field before it; the arrow keys
//    cross fields at their ends; Home and End go to the first and the last field;
//  - pasting or dropping a dotted address fills all four fields; text that is not an address is refused
//    with a hint and changes nothing; copying gives the dotted address.
// A field's text becomes its plain number when the focus leaves it ("010" is 10).
class IpAddressWidget : public QFrame {
 public:
  explicit IpAddressWidget(QWidget* parent);
  void SetBytes(const IpAddressControl::Bytes& bytes);
  int GetBytes(IpAddressControl::Bytes& bytes) const;
  void Clear();
  bool IsBlank() const;
  // Dotted text: empty when every field is blank, else the four fields' numbers joined by dots (a blank
  // field gives an empty part).
  QString Text() const;
  // Takes up to four dot-separated numbers; a part that is not a number of up to three digits leaves
  // its field blank; numbers above 255 are held at 255 (what the control shows for a value the program
  // gives it; see net::AddressFieldText).
  void SetText(const QString& text);
  bool HasFieldFocus() const;
  IpAddressField* field(int i) const { return fields_[static_cast<std::size_t>(i)]; }
  // The last hint the control showed (why a key or a paste was refused); empty when none was shown.
  QString LastHint() const { return last_hint_; }

  // The field's side of typing, pasting and copying (see above). True when the key was handled here.
  bool FieldKey(int index, QKeyEvent* key);
  // A whole dotted address (blanks around it allowed) fills all four fields; anything else shows the
  // hint and changes nothing. True when taken.
  bool Paste(int index, const QString& text);
  // The dotted address to the clipboard; nothing when the control is blank.
  void Copy() const;
  // A field's text as its plain number.
  void Normalise(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // Drawn as an edit's frame, so that the four fields read as one control.
  void paintEvent(QPaintEvent* event) override;

 private:
  enum class Caret { kStart, kEnd, kSelectAll };
  void MoveTo(int index, Caret caret);
  void OnEdited(int index);
  void ShowHint(int index, const QString& text);

  std::array<IpAddressField*, 4> fields_{};
  // The field the control moved into by itself after a full field, until the next key: a separator typed
  // right then is taken by that move. -1 for none.
  int moved_on_to_ = -1;
  QString last_hint_;
};

}  // namespace kt4::ui

#include "platform/ui/text_compare.h"

#include <QCollator>
#include <QLocale>

#include "platform/ui/qt_text.h"

namespace kt4::ui {
namespace {

bool IsDigit(QChar c) {
  return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The run of digits, or of anything else, that starts at `from`.
QStringView RunAt(const QString& text, qsizetype from) {
  qsizetype to = from;
  const bool digits = IsDigit(text[from]);
  while (to < text.size() && IsDigit(text[to]) == digits) {
    ++to;
  }
  return QStringView(text).mid(from, to - from);
}

// Two runs of digits by their value, however long they are.
int CompareNumbers(QStringView a, QStringView b) {
  auto significant = [](QStringView digits) {
    qsizetype zeros = 0;
    while (zeros + 1 < digits.size() && digits[zeros] == QLatin1Char('0')) {
      ++zeros;
    }
    return digits.mid(zeros);
  };
  a = significant(a);
  b = significant(b);
  if (a.size() != b.size()) {
    return a.size() < b.size() ? -1 : 1;
  }
  return a.compare(b);
}

}  // namespace

int CompareTexts(std::string_view a, std::string_view b) {
  // One collator for the thread: making one costs far more than a comparison. (Under the C locale it
  // compares characters by their codes; the texts are case folded first, so case never decides.)
  thread_local const QCollator collator{QLocale()};
  const QString x = Qs(a).toCaseFolded();
  const QString y = Qs(b).toCaseFolded();
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < x.size() && j < y.size()) {
    const QStringView run_x = RunAt(x, i);
    const QStringView run_y = RunAt(y, j);
    const bool numbers = IsDigit(run_x[0]) && IsDigit(run_y[0]);
    const int order = numbers ? CompareNumbers(run_x, run_y) : collator.compare(run_x, run_y);
    if (order != 0) {
      return order < 0 ? -1 : 1;
    }
    i += run_x.size();
    j += run_y.size();
  }
  return i < x.size() ? 1 : (j < y.size() ? -1 : 0);
}

std::string FoldCase(std::string_view text) {
  return Qs(text).toCaseFolded().toStdString();
}

}  // namespace kt4::ui

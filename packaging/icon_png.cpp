// kt4-icon-png: writes the program's own icon (res/, the images the window uses) as PNG files for the
// desktop's icon theme, one per size asked for, as DIR/NxN/apps/kt4config.png.
//
//   kt4-icon-png DIR 16 24 32 48 64 128 256
//
// A size the icon has is written as drawn. A multiple of a drawn size is enlarged pixel by pixel, which
// keeps the drawing's sharp edges; any other size is scaled down smoothly, from a drawing that is a
// whole multiple of it where there is one.
#include <QDir>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "res/resource.h"
#include "res/templates.h"

namespace {

// At most this big: the hicolor theme's largest usual size, twice over.
constexpr int kMaxSize = 512;

std::optional<QImage> ImageOfSize(const std::vector<QImage>& drawn, int size) {
  for (const QImage& image : drawn) {
    if (image.width() == size) {
      return image;
    }
  }
  // The largest drawing that divides the size evenly gives the fewest, biggest blocks of pixels.
  for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
    if (size % it->width() == 0) {
      return it->scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
  }
  // Halving (or a third, ...) of a drawing keeps its lines where they were drawn.
  for (const QImage& image : drawn) {
    if (image.width() % size == 0) {
      return image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
  }
  for (const QImage& image : drawn) {
    if (image.width() > size) {
      return image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: kt4-icon-png DIR SIZE...\n");
    return 2;
  }
  std::vector<QImage> drawn;  // smallest first, as the resources list them
  for (const kt4::res::IconImage& icon : kt4::res::FindIcon(kt4::res::IDI_APP)) {
    QImage image(icon.xpm.data());
    if (image.isNull() || image.width() != icon.size || image.height() != icon.size) {
      std::fprintf(stderr, "kt4-icon-png: the %d-pixel icon does not read as XPM\n", icon.size);
      return 1;
    }
    drawn.push_back(image.convertToFormat(QImage::Format_ARGB32));
  }
  if (drawn.empty()) {
    std::fprintf(stderr, "kt4-icon-png: the resources hold no application icon\n");
    return 1;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    char* end = nullptr;
    long size = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || size < 1 || size > kMaxSize) {
      std::fprintf(stderr, "kt4-icon-png: not a size: %s\n", argv[i]);
      return 2;
    }
    std::optional<QImage> image = ImageOfSize(drawn, static_cast<int>(size));
    if (!image) {
      std::fprintf(stderr, "kt4-icon-png: no drawing to make %ld pixels from\n", size);
      return 1;
    }
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(dir).arg(size);
    const QString path = folder + QStringLiteral("/kt4config.png");
    if (!QDir().mkpath(folder) || !image->save(path, "PNG")) {
      std::fprintf(stderr, "kt4-icon-png: cannot write %s\n", path.toLocal8Bit().constData());
      return 1;
    }
  }
  return 0;
}

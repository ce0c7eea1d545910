#pragma once
// The command line shared by the build-time picture generators (talvoris-make-icons,
// talvoris-make-ink-pictures): GENERATOR OUT_DIR [--sheet SHEET.png] writes each picture as
// OUT_DIR/<name>.png and, when asked, one contact sheet of them all for review.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace talvoris {

using NamedImages = std::vector<std::pair<std::string, QImage>>;

// Runs the generator inside an existing QGuiApplication; returns the process exit code.
inline int RunPictureGenerator(const char* program, const std::function<NamedImages()>& render,
                               const std::function<QImage(const NamedImages&)>& contactSheet) {
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: %s OUT_DIR [--sheet SHEET.png]\n", program);
    return 2;
  }
  const QString out = args[1];
  QString sheetPath;
  for (int i = 2; i + 1 < args.size(); ++i)
    if (args[i] == "--sheet") sheetPath = args[i + 1];
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "%s: cannot create %s\n", program, qPrintable(out));
    return 1;
  }
  const NamedImages images = render();
  for (const auto& [name, image] : images) {
    const QString path = QDir(out).filePath(QString::fromStdString(name) + ".png");
    if (!image.save(path, "PNG")) {
      std::fprintf(stderr, "%s: cannot write %s\n", program, qPrintable(path));
      return 1;
    }
  }
  if (!sheetPath.isEmpty() && !contactSheet(images).save(sheetPath, "PNG")) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, qPrintable(sheetPath));
    return 1;
  }
  std::printf("%zu pictures written to %s\n", images.size(), qPrintable(out));
  return 0;
}

}  // namespace talvoris

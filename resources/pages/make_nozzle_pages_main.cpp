// talvoris-make-nozzle-pages: writes the nozzle-check pages the program carries, as raw printer
// data, into a folder. The build runs it and embeds the files (resources/CMakeLists.txt).
//   talvoris-make-nozzle-pages OUT_DIR
//
// Every raster page starts with the reset command (1B 40) and prints, in 24-dot column
// graphics (1B 2A 27), a staircase: each nozzle of the head draws its own short dash, one step
// lower than its neighbour, so a blocked nozzle shows as a gap in the stairs. The families
// differ in the number of head blocks and dash widths. Pages that the program follows with a
// command and a form feed of its own end without one.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kNozzlesPerBand = 24;  // dots of one 24-dot graphics band

struct Family {
  const char* file;
  const char* title;
  int blocks;       // head blocks, each printed as one band of stairs
  int dashWidth;    // columns of one nozzle's dash
  int gap;          // columns between dashes
  bool formFeed;    // ends with a form feed and a reset
};

void Append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }
void Append(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

void TextLine(Bytes& out, const std::string& text) {
  Append(out, text);
  Append(out, {0x0D, 0x0A});
}

// One band: nozzle n draws a dash on dot row n, shifted right by n steps (the stairs); the
// block number repeats as a tick mark at the band's left edge so a missing band is counted.
void Band(Bytes& out, const Family& f, int block) {
  const int step = f.dashWidth + f.gap;
  const int columns = 8 + kNozzlesPerBand * step;
  Append(out, {0x1B, 0x2A, 0x27, static_cast<uint8_t>(columns & 0xFF), static_cast<uint8_t>(columns >> 8)});
  for (int c = 0; c < columns; ++c) {
    uint32_t dots = 0;
    if (c < 6) {
      // Block ticks: block + 1 short bars.
      for (int t = 0; t <= block && t < 8; ++t) dots |= 1u << (23 - 3 * t);
    } else {
      const int x = c - 8;
      if (x >= 0) {
        const int nozzle = x / step;
        if (nozzle < kNozzlesPerBand && x % step < f.dashWidth) dots |= 1u << (23 - nozzle);
      }
    }
    Append(out, {static_cast<uint8_t>(dots >> 16), static_cast<uint8_t>(dots >> 8), static_cast<uint8_t>(dots)});
  }
  Append(out, {0x0D, 0x0A});
}

Bytes RasterPage(const Family& f) {
  Bytes out;
  Append(out, {0x1B, 0x40});        // reset
  Append(out, {0x1B, 0x33, 0x18});  // 24/180 inch line spacing: bands touch
  TextLine(out, std::string("NOZZLE CHECK ") + f.title);
  TextLine(out, "");
  for (int block = 0; block < f.blocks; ++block) {
    Band(out, f, block);
    Band(out, f, block);  // every block twice: a nozzle that fires only now and then shows
    Append(out, {0x0D, 0x0A});
  }
  TextLine(out, "");
  TextLine(out, "EVERY STAIR UNBROKEN: NOZZLES OK.  GAPS: RUN A HEAD CLEANING.");
  if (f.formFeed) Append(out, {0x0C, 0x1B, 0x40});
  return out;
}

// The short page of the 1000 family: a framed end-of-page command, a feed, one text line and
// a form feed.
Bytes Page1000() {
  Bytes out = {0x1B, 0x1D, 0x1E, 0x10, 0x09, 0x81, 0x1B, 0x1D, 0x1F, 0x0D, 0x1B, 0x4A, 0xD0,
               0x1B, 0x1D, 0x1E, 0x10, 0x15, 0x4C, 0x00};
  const std::string text = std::string(20, ' ') + "--  PRINTER HEAD HOLE TEST    END --" + std::string(20, ' ');
  Append(out, text);
  Append(out, {0x1B, 0x1D, 0x1F, 0x0D, 0x1B, 0x4A, 0x10, 0x0C, 0x1B, 0x40});
  return out;
}

bool Write(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: talvoris-make-nozzle-pages OUT_DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  static const Family kFamilies[] = {
      {"HoleCheck1541.prn", "1541", 4, 10, 4, true},
      {"HoleCheck1541_2.prn", "1541", 6, 10, 4, false},
      {"HoleCheckJD.prn", "JD", 3, 12, 4, true},
      {"HoleCheck1082.prn", "1082", 2, 14, 6, true},
      {"HoleCheck1692.prn", "1692", 8, 8, 3, false},
  };
  for (const Family& f : kFamilies) {
    if (!Write(dir + "/" + f.file, RasterPage(f))) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), f.file);
      return 1;
    }
  }
  if (Page1000().size() != 106 || !Write(dir + "/HoleCheck1000.prn", Page1000())) {
    std::fprintf(stderr, "cannot write %s/HoleCheck1000.prn\n", dir.c_str());
    return 1;
  }
  return 0;
}

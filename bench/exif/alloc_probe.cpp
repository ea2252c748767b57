// Does one decoder's work on each named file, N times, and nothing else, so
// that valgrind's heap summary of a run with N=0 (start-up only) and N=1
// gives the heap allocations per file:
//   alloc_probe ours|libexif N FILE.jpg...
#include <libexif/exif-data.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exif.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ours|libexif N FILE...\n", argv[0]);
        return 2;
    }
    const bool ours = std::strcmp(argv[1], "ours") == 0;
    const int n = std::atoi(argv[2]);
    unsigned long sink = 0;
    for (int k = 0; k < n; ++k) {
        for (int i = 3; i < argc; ++i) {
            if (ours) {
                exif::Info info;
                const std::string block = exif::extract_exif(std::string(argv[i]));
                if (!block.empty() && info.parse(block)) sink += info.PixelXDimension;
            } else if (ExifData* d = exif_data_new_from_file(argv[i])) {
                sink += d->size;
                exif_data_unref(d);
            }
        }
    }
    return sink == 1234567 ? 1 : 0;  // keeps the work from being dropped
}

// Throughput of our decoder against libexif's loader on the same photos, in
// one binary and one run. Three pairs:
//   File:   open the file, take the EXIF block, decode it (what a tool does);
//   Memory: the file's bytes already in memory: find the block and decode;
//   Block:  the EXIF block already extracted: decode only.
// libexif decodes every tag it finds; we decode our fixed set. That is the
// job each tool does for a summary, so the comparison is like for like.
//
//   exif_decode_bench [google-benchmark flags] -- FILE.jpg...
// or with CAMTOOLS_BENCH_FILES="a.jpg b.jpg" in the environment.
#include <benchmark/benchmark.h>
#include <libexif/exif-data.h>
#include <libexif/exif-loader.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "exif.h"

namespace {

std::vector<std::string> g_files;
std::vector<std::string> g_contents;
std::vector<std::string> g_blocks;  // APP1 payloads, where there is one

// An input stream buffer over bytes already in memory, without a copy (an
// istringstream would copy the whole file first). Seeks as a file would.
class MemoryBuf : public std::streambuf {
public:
    MemoryBuf(const std::string& s) {
        char* p = const_cast<char*>(s.data());
        setg(p, p, p + s.size());
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        char* base = dir == std::ios_base::beg ? eback() : dir == std::ios_base::cur ? gptr() : egptr();
        if (base + off < eback() || base + off > egptr()) return pos_type(off_type(-1));
        setg(eback(), base + off, egptr());
        return pos_type(gptr() - eback());
    }
};

void set_counters(benchmark::State& state) {
    state.counters["files"] = static_cast<double>(g_files.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_files.size()));
}

void Ours_File(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& f : g_files) {
            exif::Info info;
            const std::string block = exif::extract_exif(f);
            int r = block.empty() ? -1 : info.parse(block);
            benchmark::DoNotOptimize(r);
            benchmark::DoNotOptimize(info.PixelXDimension);
        }
    }
    set_counters(state);
}

void Libexif_File(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& f : g_files) {
            ExifData* d = exif_data_new_from_file(f.c_str());
            benchmark::DoNotOptimize(d);
            if (d) exif_data_unref(d);
        }
    }
    set_counters(state);
}

void Ours_Memory(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& bytes : g_contents) {
            MemoryBuf buf(bytes);
            std::istream in(&buf);
            exif::Info info;
            const std::string block = exif::extract_exif(in);
            int r = block.empty() ? -1 : info.parse(block);
            benchmark::DoNotOptimize(r);
            benchmark::DoNotOptimize(info.PixelXDimension);
        }
    }
    set_counters(state);
}

void Libexif_Memory(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& bytes : g_contents) {
            ExifData* d = exif_data_new_from_data(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                  static_cast<unsigned int>(bytes.size()));
            benchmark::DoNotOptimize(d);
            if (d) exif_data_unref(d);
        }
    }
    set_counters(state);
}

void Ours_Block(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& block : g_blocks) {
            exif::Info info;
            int r = info.parse(block);
            benchmark::DoNotOptimize(r);
            benchmark::DoNotOptimize(info.PixelXDimension);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_blocks.size()));
}

void Libexif_Block(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& block : g_blocks) {
            ExifData* d = exif_data_new();
            exif_data_load_data(d, reinterpret_cast<const unsigned char*>(block.data()),
                                static_cast<unsigned int>(block.size()));
            benchmark::DoNotOptimize(d);
            exif_data_unref(d);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_blocks.size()));
}

BENCHMARK(Ours_File);
BENCHMARK(Libexif_File);
BENCHMARK(Ours_Memory);
BENCHMARK(Libexif_Memory);
BENCHMARK(Ours_Block);
BENCHMARK(Libexif_Block);

}  // namespace

int main(int argc, char** argv) {
    // Benchmark flags before "--", file names after it.
    int bench_argc = argc;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            bench_argc = i;
            for (int j = i + 1; j < argc; ++j) g_files.push_back(argv[j]);
            break;
        }
    }
    if (g_files.empty()) {
        if (const char* env = std::getenv("CAMTOOLS_BENCH_FILES")) {
            std::istringstream in(env);
            for (std::string f; in >> f;) g_files.push_back(f);
        }
    }
    if (g_files.empty()) {
        std::fprintf(stderr, "usage: %s [benchmark flags] -- FILE.jpg...\n", argv[0]);
        return 2;
    }
    for (const std::string& f : g_files) {
        std::ifstream in(f, std::ios::binary);
        g_contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::string block = exif::extract_exif(f);
        if (!block.empty()) g_blocks.push_back(std::move(block));
    }
    benchmark::Initialize(&bench_argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

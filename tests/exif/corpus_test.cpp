// Real camera files: the decoder's result for each photo of the sample
// corpus must give exactly the summary recorded beside it in NAME.expected.
// The summary is rebuilt here the way the program's front prints it, so a
// mismatch points at the decoder and not at the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "exif.h"

#ifndef CAMTOOLS_CORPUS_DIR
#define CAMTOOLS_CORPUS_DIR ""
#endif

namespace fs = std::filesystem;

namespace {

const char* const kReadError = "FEHLER: beim Lesen der Exif Daten !\n";
const char* const kParseError = "FEHLER: beim Parsen der Exif Daten !\n";

// A string member as the console shows it: up to the first NUL, terminal
// control characters (C0, DEL, C1) as '?', every other byte unchanged.
std::string shown(const std::string& member) {
    std::string s(member.c_str());
    for (char& ch : s) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) ch = '?';
    }
    return s;
}

std::string summary(const exif::Info& i) {
    char size[64];
    // %ld of a 32-bit platform value: the dimensions travel as 32-bit numbers.
    std::snprintf(size, sizeof size, "Gr\xf6\xdf" "e:  %" PRId32 " x %" PRId32 "\n",
                  static_cast<std::int32_t>(i.PixelXDimension),
                  static_cast<std::int32_t>(i.PixelYDimension));
    return "Marke:  " + shown(i.Make) + "\n" + "Modell: " + shown(i.Model) + "\n" +
           "Datum:  " + shown(i.DateTimeOriginal) + "\n" + size + "Ausric: " +
           std::to_string(i.Orientation) + "\n";
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> corpus_photos() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(CAMTOOLS_CORPUS_DIR, ec)) {
        if (e.path().extension() == ".jpg") names.push_back(e.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    if (names.empty()) names.push_back("none");  // reported as skipped below
    return names;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, DecodesAsRecorded) {
    const fs::path dir = CAMTOOLS_CORPUS_DIR;
    const fs::path photo = dir / (GetParam() + ".jpg");
    const fs::path expected_file = dir / (GetParam() + ".expected");
    if (!fs::exists(photo) || !fs::exists(expected_file))
        GTEST_SKIP() << "no sample corpus at '" << CAMTOOLS_CORPUS_DIR << "'";

    const std::string block = exif::extract_exif(photo.string());
    exif::Info info;
    std::string got;
    if (block.empty())
        got = kReadError;
    else if (info.parse(block) != 1)
        got = kParseError;
    else
        got = summary(info);
    EXPECT_EQ(got, slurp(expected_file));

    // The stream form over the same file agrees with the file form.
    std::ifstream in(photo, std::ios::binary);
    EXPECT_EQ(exif::extract_exif(in), block);
}

std::string test_name(const ::testing::TestParamInfo<std::string>& p) {
    std::string n = p.param;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(Photos, Corpus, ::testing::ValuesIn(corpus_photos()), test_name);

}  // namespace

#ifdef CAMTOOLS_SAMPLE_JPEG
// The bundled sample photo: SOI then our APP1, the size of the real picture.
TEST(BundledSample, DecodesToWhatItsWriterPutIn) {
    std::ifstream in(CAMTOOLS_SAMPLE_JPEG, std::ios::binary);
    ASSERT_TRUE(in) << CAMTOOLS_SAMPLE_JPEG;
    ASSERT_EQ(in.get(), 0xFF);
    ASSERT_EQ(in.get(), 0xD8);
    ASSERT_EQ(in.get(), 0xFF);
    ASSERT_EQ(in.get(), 0xE1) << "APP1 directly after SOI";
    exif::Info info;
    ASSERT_EQ(info.parse(exif::extract_exif(std::string(CAMTOOLS_SAMPLE_JPEG))), 1);
    EXPECT_EQ(summary(info),
              "Marke:  Kamerawerk\nModell: Kamerawerk KW-20\nDatum:  2025:11:30 14:25:36\n"
              "Gr\xf6\xdf" "e:  320 x 240\nAusric: 1\n");
    EXPECT_DOUBLE_EQ(info.ExposureBiasValue, -1.0 / 3.0);
    EXPECT_DOUBLE_EQ(info.Geolocation.Latitude, 52.52);
    EXPECT_DOUBLE_EQ(info.Geolocation.Longitude, 13.41);
}
#endif

// The start-up: a program's services open in the order its record names
// them, each an object, and close in reverse once its entry has returned;
// a service that opens finds the ones opened before it; the console IDOS is
// there before the first and after the last.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dos.h"
#include "host.h"

namespace {

std::vector<std::string> g_log;

void Note(const std::string& what) { g_log.push_back(what + (IDOS ? "" : " without IDOS")); }

class Recorded final : public host::OpenService {
public:
    explicit Recorded(std::string name) : name_(std::move(name)) { Note("open " + name_); }
    ~Recorded() override { Note("close " + name_); }

private:
    std::string name_;
};

extern const host::Service kFirst, kLast;
const host::Service kFirst = {"first", [] { return std::unique_ptr<host::OpenService>(new Recorded("first")); }};
// Sees which of the others are open as it opens.
const host::Service kMiddle = {"middle", [] {
    std::string name = "middle";
    if (host::Opened(kFirst)) name += " after first";
    if (host::Opened(kLast)) name += " after last";
    return std::unique_ptr<host::OpenService>(new Recorded(name));
}};
const host::Service kLast = {"last", [] { return std::unique_ptr<host::OpenService>(new Recorded("last")); }};

TEST(Start, ServicesOpenInOrderAndCloseInReverseAroundTheEntry) {
    g_log.clear();
    const host::Program program = {{}, [] {
                                       Note("entry");
                                       return 7;
                                   },
                                   {&kFirst, &kMiddle, &kLast}};
    char name[] = "start_test";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(host::Run(program, 1, argv), 7);
    EXPECT_EQ(g_log, (std::vector<std::string>{"open first", "open middle after first", "open last", "entry",
                                               "close last", "close middle after first", "close first"}));
    EXPECT_EQ(host::Opened(kFirst), nullptr) << "nothing is open after the run";
    EXPECT_EQ(IDOS, nullptr) << "the console IDOS goes with the run";
}

}  // namespace

// The shell's IDOS: the DOS list comes from the source a host plugs in.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "faults.h"
#include "shell_dos.h"

namespace {

// A DOS list of one volume that records what reaches it.
struct OneVolume : shell::DosListSource {
    // The list's own header, of type -1 so that it is no volume. Lock hands it out, and a search
    // starts after it.
    DosList head{nullptr, -1, ""};
    DosList cam{nullptr, DLT_VOLUME, "CAM"};
    std::vector<std::string> calls;
    // Zero accepts the request; another value is the code that ShellDOS must report through IoErr.
    int32 notifyError = 0;

    // The link points into this same object, so a copied OneVolume would still lead to the first
    // one's cam.
    OneVolume() { head.dol_Next = &cam; }
    DosList* Lock(uint32 flags) override {
        calls.push_back("Lock " + std::to_string(flags));
        return &head;
    }
    void UnLock(uint32 flags) override { calls.push_back("UnLock " + std::to_string(flags)); }
    DosList* Find(const DosList* after, CONST_STRPTR name, uint32 flags) override {
        calls.push_back("Find " + std::string(name) + " " + std::to_string(flags));
        // The match is by position alone, so the entry is found only if ShellDOS passes on the
        // very pointer that Lock gave; the name is checked through the recorded calls.
        return after == &head ? &cam : nullptr;
    }
    DosList* Next(const DosList* after, uint32 flags) override {
        calls.push_back("Next " + std::to_string(flags));
        return after->dol_Next;
    }
    int32 Notify(int32 signal) override {
        calls.push_back("Notify " + std::to_string(signal));
        return notifyError;
    }
};

TEST(ShellDOS, HandsTheDosListOnToItsSource) {
    shell::ShellDOS dos({});
    OneVolume source;
    dos.SetDosListSource(&source);
    DosList* head = dos.LockDosList(LDF_VOLUMES | LDF_READ);
    EXPECT_EQ(head, &source.head);
    EXPECT_EQ(dos.FindDosEntry(head, "CAM", LDF_VOLUMES), &source.cam);
    EXPECT_EQ(dos.NextDosEntry(&source.cam, LDF_VOLUMES), nullptr);
    dos.UnLockDosList(LDF_VOLUMES | LDF_READ);
    // The result's sense is turned round on the way: the source's 0 for success comes back to the
    // caller as a nonzero value.
    EXPECT_NE(dos.NotifyDosListChange(nullptr, 15, 0), 0);
    EXPECT_NE(dos.NotifyDosListChange(nullptr, -1, 0), 0);
    // The numbers show that the flags arrive unchanged: 8 is LDF_VOLUMES alone and 9 is the same
    // with LDF_READ added.
    EXPECT_EQ(source.calls, (std::vector<std::string>{"Lock 9", "Find CAM 8", "Next 8", "UnLock 9", "Notify 15",
                                                      "Notify -1"}));

    // A request the source refuses fails with its code for IoErr.
    source.notifyError = ERROR_NO_FREE_STORE;
    EXPECT_EQ(dos.NotifyDosListChange(nullptr, 15, 0), 0);
    EXPECT_EQ(dos.IoErr(), ERROR_NO_FREE_STORE);
}

TEST(ShellDOS, WithoutASourceTheListIsEmptyAndCannotBeWatched) {
    shell::ShellDOS dos({});
    OneVolume source;
    dos.SetDosListSource(&source);
    // Setting a source and taking it away again shows that null really detaches it; the empty call
    // list below proves that nothing reached it afterwards.
    dos.SetDosListSource(nullptr);
    EXPECT_EQ(dos.LockDosList(LDF_VOLUMES | LDF_READ), nullptr);
    EXPECT_EQ(dos.FindDosEntry(nullptr, "CAM", LDF_VOLUMES), nullptr);
    dos.UnLockDosList(LDF_VOLUMES | LDF_READ);
    EXPECT_EQ(dos.NotifyDosListChange(nullptr, 15, 0), 0);
    EXPECT_EQ(dos.IoErr(), ERROR_ACTION_NOT_KNOWN);
    EXPECT_TRUE(source.calls.empty());
}

// What a failure of Linux says when a program prints its fault text.
TEST(ShellDOS, LinuxErrorsBecomeTheFaultTextsOfWhatHappened) {
    struct Row {
        int err;
        const char* text;
    } rows[] = {
        {EIO, "Datentr\xe4ger nicht lesbar"},
        {ENXIO, "Datentr\xe4ger nicht lesbar"},
        {EACCES, "Lesen nicht erlaubt"},
        {EPERM, "Lesen nicht erlaubt"},
        {ENOENT, "Objekt nicht gefunden"},
        {ENOMEM, "Nicht gen\xfcgend Speicher"},
        {EMFILE, "Nicht gen\xfcgend Speicher"},
        {ENOSPC, "Nicht gen\xfcgend Speicher"},
        {ENOSYS, "Aktion wird nicht unterst\xfctzt"},
    };
    // Goes the whole way from errno to DOS code to text, and prints the errno when a row fails.
    for (const Row& r : rows) EXPECT_EQ(shell::FaultText(shell::ErrorFromErrno(r.err)), r.text) << r.err;
}

}  // namespace

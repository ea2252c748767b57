/*
 * Answers the program's DOS calls from memory: arguments are parsed from `words`, printed text
 * gathers in `output`, and the DOS list is served from a copy that the outermost lock builds. Both
 * entry calls search through Walk, which records a breach of the locking rules in `misuse`. Change
 * edits the live list and raises the requested signal in the fake exec, so that a Wait on that
 * signal returns.
 */
#include "fake_dos.h"

#include <algorithm>

#include "args.h"
#include "console.h"
#include "faults.h"

namespace fake {

void DOS::Change(const std::function<void(std::vector<Entry>&)>& edit) {
    edit(list);
    // Before a request, and after a withdrawal, the signal is -1 and the edit stays silent. Signal
    // 16 gives the mask 0x10000.
    if (notifySignal_ >= 0) exec_->Raise(1u << notifySignal_);
}

void DOS::AddVolume(const std::string& name) {
    Change([&](std::vector<Entry>& l) { l.push_back({DLT_VOLUME, name}); });
}

void DOS::RemoveVolume(const std::string& name) {
    Change([&](std::vector<Entry>& l) {
        auto it = std::find_if(l.begin(), l.end(),
                               [&](const Entry& e) { return e.type == DLT_VOLUME && e.name == name; });
        // Removes the first match. When no volume has the name, the list stays as it is, but
        // Change still raises the signal.
        if (it != l.end()) l.erase(it);
    });
}

// The real template parser, so that the program meets the same command-line
// rules as at home.
RDArgs* DOS::ReadArgs(CONST_STRPTR templ, IPTR* array, RDArgs*) {
    if (trace) trace->push_back("ReadArgs");
    int32 error = 0;
    shell::ParsedArgs* parsed = shell::ParseArgs(templ, words, array, &error);
    if (!parsed) {
        ioErr_ = error;
        return nullptr;
    }
    ++argsAllocated;
    return reinterpret_cast<RDArgs*>(parsed);
}

void DOS::FreeArgs(RDArgs* args) {
    if (trace) trace->push_back("FreeArgs");
    ++freeArgsCalls;
    // A null handle counts as a call but not as a release, so the balance holds when a program
    // frees after a failed ReadArgs.
    if (args) --argsAllocated;
    shell::FreeParsedArgs(reinterpret_cast<shell::ParsedArgs*>(args));
}

int32 DOS::VPrintf(CONST_STRPTR format, const IPTR* argv) {
    std::string text = shell::Format(format, argv, false);
    output += text;
    return static_cast<int32>(text.size());
}

int32 DOS::PutStr(CONST_STRPTR text) {
    output += text;
    return 0;
}

int32 DOS::SetIoErr(int32 code) {
    int32 old = ioErr_;
    ioErr_ = code;
    return old;
}

BOOL DOS::PrintFault(int32 code, CONST_STRPTR header) {
    if (trace) trace->push_back("PrintFault");
    output += (header ? std::string(header) + ": " : std::string()) + shell::FaultText(code) + "\n";
    return TRUE;
}

DosList* DOS::LockDosList(uint32 flags) {
    // Nested locks share the copy of the outermost one, so entries already found stay valid.
    if (lockDepth++ == 0) {
        // A snapshot, as the host takes it: later changes of `list` show at
        // the next lock.
        nodes_.assign(list.size() + 1, DosList{});
        names_.clear();
        // All names are copied before any c_str() is taken: growing the vector can move the
        // strings, and the characters of a short string move with it.
        for (const Entry& e : list) names_.push_back(e.name);
        nodes_[0].dol_Type = -1;
        nodes_[0].dol_Name = "";
        for (size_t i = 0; i < list.size(); ++i) {
            nodes_[i].dol_Next = &nodes_[i + 1];
            // Entry i sits in node i + 1, behind the head. The last node keeps the null dol_Next
            // that ends a walk.
            nodes_[i + 1].dol_Type = list[i].type;
            nodes_[i + 1].dol_Name = names_[i].c_str();
        }
    }
    log.push_back("Lock " + std::to_string(flags) + " -> head");
    return &nodes_[0];
}

void DOS::UnLockDosList(uint32 flags) {
    log.push_back("Unlock " + std::to_string(flags));
    // Clearing the nodes makes Label call entries kept past the last unlock "stale".
    if (lockDepth == 0) misuse = true;
    else if (--lockDepth == 0) nodes_.clear();
}

std::string DOS::Label(const DosList* d) const {
    if (!d) return "null";
    if (nodes_.empty() || d < &nodes_.front() || d > &nodes_.back()) return "stale";
    size_t i = static_cast<size_t>(d - nodes_.data());
    return i == 0 ? "head" : "#" + std::to_string(i - 1);
}

DosList* DOS::Walk(const DosList* after, const char* name, uint32 flags) {
    if (lockDepth == 0 || Label(after) == "stale" || !after) {
        misuse = true;
        return nullptr;
    }
    // Starts behind `after`, so passing the last result continues the search and the head is never
    // returned.
    for (DosList* d = after->dol_Next; d; d = d->dol_Next) {
        bool typeWanted = (d->dol_Type == DLT_DEVICE && (flags & LDF_DEVICES)) ||
                          (d->dol_Type == DLT_VOLUME && (flags & LDF_VOLUMES)) ||
                          (d->dol_Type == DLT_DIRECTORY && (flags & LDF_ASSIGNS));
        // Exact names: how the host compares them is the host's own test.
        if (typeWanted && (!name || std::string(d->dol_Name) == name)) return d;
    }
    return nullptr;
}

DosList* DOS::FindDosEntry(const DosList* after, CONST_STRPTR name, uint32 flags) {
    DosList* found = Walk(after, name, flags);
    log.push_back("Find " + Label(after) + " " + name + " " + std::to_string(flags) + " -> " + Label(found));
    return found;
}

DosList* DOS::NextDosEntry(const DosList* after, uint32 flags) {
    DosList* next = Walk(after, nullptr, flags);
    log.push_back("Next " + Label(after) + " " + std::to_string(flags) + " -> " + Label(next));
    return next;
}

int32 DOS::NotifyDosListChange(Process* process, int32 signal, uint32 reserved) {
    notifySignals.push_back(signal);
    if (process != nullptr || reserved != 0) misuse = true;
    // Handled before notifyError, so a withdrawal succeeds even when requests are set to fail.
    if (signal < 0) {
        notifySignal_ = -1;
        return 1;
    }
    if (notifyError) {
        ioErr_ = notifyError;
        return 0;
    }
    notifySignal_ = signal;
    return 1;
}

}  // namespace fake

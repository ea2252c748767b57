// dos.library: argument templates, console output, error codes, DOS list.
#pragma once

#include "types.h"

enum : int32 {
    RETURN_OK = 0,
    RETURN_WARN = 5,
    RETURN_ERROR = 10,
    RETURN_FAIL = 20,
};

// Error codes as IoErr reports them.
enum : int32 {
    ERROR_NO_FREE_STORE = 103,
    ERROR_BAD_TEMPLATE = 114,
    ERROR_BAD_NUMBER = 115,
    ERROR_REQUIRED_ARG_MISSING = 116,
    ERROR_KEY_NEEDS_ARG = 117,
    ERROR_TOO_MANY_ARGS = 118,
    ERROR_UNMATCHED_QUOTES = 119,
    ERROR_LINE_TOO_LONG = 120,
    ERROR_OBJECT_NOT_FOUND = 205,
    ERROR_ACTION_NOT_KNOWN = 209,
    ERROR_READ_PROTECTED = 224,
    ERROR_NOT_A_DOS_DISK = 225,
    ERROR_NO_MORE_ENTRIES = 232,
    ERROR_BREAK = 304,
};

// Flags of LockDosList and friends.
enum : uint32 {
    LDF_READ = 1,
    LDF_WRITE = 2,
    LDF_DEVICES = 4,
    LDF_VOLUMES = 8,
    LDF_ASSIGNS = 16,
    LDF_ALL = LDF_DEVICES | LDF_VOLUMES | LDF_ASSIGNS,
};

// Entry types of the DOS list.
enum : int32 {
    DLT_DEVICE = 0,
    DLT_DIRECTORY = 1,  // an assign
    DLT_VOLUME = 2,
    DLT_LATE = 3,
    DLT_NONBINDING = 4,
};

struct DosList {
    DosList* dol_Next;
    int32 dol_Type;
    CONST_STRPTR dol_Name;  // without a colon, NUL-terminated
};

struct RDArgs;   // the parse state of ReadArgs, owned by the parser
struct Process;  // null everywhere it is passed: the calling process

struct DOSIFace {
    virtual ~DOSIFace() = default;

    // Matches the command line against the template and fills one slot per
    // item. Null when the line does not fit (IoErr tells why).
    virtual RDArgs* ReadArgs(CONST_STRPTR templ, IPTR* array, RDArgs* args) = 0;
    virtual void FreeArgs(RDArgs* args) = 0;

    // "%s" takes a string pointer, "%ld" a 32-bit integer; one slot each.
    virtual int32 VPrintf(CONST_STRPTR format, const IPTR* argv) = 0;
    virtual int32 PutStr(CONST_STRPTR text) = 0;
    virtual int32 IoErr() = 0;
    virtual int32 SetIoErr(int32 code) = 0;
    virtual BOOL PrintFault(int32 code, CONST_STRPTR header) = 0;

    virtual DosList* LockDosList(uint32 flags) = 0;
    virtual void UnLockDosList(uint32 flags) = 0;
    virtual DosList* FindDosEntry(const DosList* after, CONST_STRPTR name, uint32 flags) = 0;
    virtual DosList* NextDosEntry(const DosList* after, uint32 flags) = 0;
    // Sets the given signal of the process on every change of the DOS list;
    // signal -1 withdraws the request. Non-zero on success.
    virtual int32 NotifyDosListChange(Process* process, int32 signal, uint32 reserved) = 0;

    template <class... A>
    int32 Printf(CONST_STRPTR format, A... values) {
        const IPTR argv[] = {ToIPTR(values)..., 0};
        return VPrintf(format, argv);
    }
};

extern DOSIFace* IDOS;

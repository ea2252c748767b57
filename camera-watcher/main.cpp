// Pagomir: watches the DOS list and says when the camera's volume has been
// attached or removed, until Ctrl-C.
#include "dos.h"
#include "exec.h"
#include "watcher.h"

CONST_STRPTR gb_ArgTemplate = "NAME/A";
IPTR gb_Args[1];

// Found by the platform's version query, which searches the program file for
// "$VER:"; the NUL in front keeps it out of sight when read as a string.
__attribute__((used)) CONST_STRPTR version = "\0$VER: Pagomir 1.00 (29.11.2025)";

namespace {
// The DOS list signals on the Ctrl-F break bit, which every process owns, so
// no signal is allocated; a Ctrl-F from the console just makes one more pass.
constexpr int32 kNotifySignal = 15;
constexpr uint32 kNotifyMask = 1u << kNotifySignal;
static_assert(kNotifyMask == SIGBREAKF_CTRL_F);
}  // namespace

int main() {
    BOOL attached = FALSE;  // what the last report line said

    RDArgs* args = IDOS->ReadArgs(gb_ArgTemplate, gb_Args, nullptr);
    if (!args) {
        IDOS->Printf("FEHLER: Name des Ger\xe4ts fehlt !\n");
        return RETURN_ERROR;
    }
    CONST_STRPTR name = reinterpret_cast<CONST_STRPTR>(gb_Args[0]);

    if (!IDOS->NotifyDosListChange(nullptr, kNotifySignal, 0)) {
        IDOS->PrintFault(IDOS->IoErr(), nullptr);
        IDOS->FreeArgs(args);
        return RETURN_ERROR;
    }
    IDOS->PutStr("DosListe \xfc" "berwachen, CTRL-C zum Beenden\n");

    for (;;) {
        uint32 received = IExec->Wait(kNotifyMask | SIGBREAKF_CTRL_C);
        // The pass first: a change that came with the Ctrl-C is still told.
        if (received & kNotifyMask) {
            IDOS->PutStr("--- DosList notify signal !\n");
            // Changes between two wake-ups merge into one signal: only the
            // state now against the last report counts.
            BOOL present = checkdigicam(name);
            if (present && !attached) {
                attached = TRUE;
                IDOS->Printf("    Kamera angesteckt\n");
            } else if (!present && attached) {
                attached = FALSE;
                IDOS->Printf("    Kamera entfernt\n");
            }
        }
        if (received & SIGBREAKF_CTRL_C) break;
    }

    IDOS->NotifyDosListChange(nullptr, -1, 0);
    IDOS->FreeArgs(args);
    return RETURN_OK;
}

// German fault texts for the platform's error codes, as PrintFault shows them,
// and the codes that Linux's errors stand for.
#include <cerrno>
#include <cstring>
#include <string>

#include "faults.h"

namespace shell {

std::string FaultText(int32 code) {
    switch (code) {
        case ERROR_NO_FREE_STORE: return "Nicht gen\xfcgend Speicher";
        case ERROR_BAD_TEMPLATE: return "Ung\xfcltige Schablone";
        case ERROR_BAD_NUMBER: return "Ung\xfcltige Zahl";
        case ERROR_REQUIRED_ARG_MISSING: return "Ben\xf6tigtes Argument fehlt";
        case ERROR_KEY_NEEDS_ARG: return "Wert nach Schl\xfcsselwort fehlt";
        case ERROR_TOO_MANY_ARGS: return "Falsche Anzahl von Argumenten";
        case ERROR_UNMATCHED_QUOTES: return "Anf\xfchrungszeichen nicht geschlossen";
        case ERROR_LINE_TOO_LONG: return "Argumentzeile ung\xfcltig oder zu lang";
        case ERROR_OBJECT_NOT_FOUND: return "Objekt nicht gefunden";
        case ERROR_ACTION_NOT_KNOWN: return "Aktion wird nicht unterst\xfctzt";
        case ERROR_READ_PROTECTED: return "Lesen nicht erlaubt";
        case ERROR_NOT_A_DOS_DISK: return "Datentr\xe4ger nicht lesbar";
        case ERROR_NO_MORE_ENTRIES: return "Keine weiteren Eintr\xe4ge";
        case ERROR_BREAK: return "***Abbruch";
        default: return "Fehler " + std::to_string(code);
    }
}

int32 ErrorFromErrno(int err) {
    switch (err) {
        case ENOMEM:
        case EMFILE:
        case ENFILE:
        case ENOSPC:  // from epoll and inotify: their limit of watches
            return ERROR_NO_FREE_STORE;
        case ENOENT:
        case ENOTDIR: return ERROR_OBJECT_NOT_FOUND;
        case EACCES:
        case EPERM: return ERROR_READ_PROTECTED;
        // The platform's code for a medium whose blocks cannot be read.
        case EIO:
        case ENXIO:
        case ENODEV: return ERROR_NOT_A_DOS_DISK;
        default: return ERROR_ACTION_NOT_KNOWN;  // EINVAL, ENOSYS, EOPNOTSUPP: what this kernel does not do
    }
}

std::string OutputErrorText(int err) {
    switch (err) {
        case ENOSPC: return "Kein Platz mehr auf dem Ger\xe4t";
        case EDQUOT: return "Speicherkontingent ersch\xf6pft";
        case EFBIG: return "Datei zu gro\xdf";
        case EPIPE: return "Der Leser hat die Ausgabe geschlossen";
        case EIO: return "Ein-/Ausgabefehler";
        case EBADF: return "Nicht zum Schreiben ge\xf6" "ffnet";
        default: {
            // No German text of our own: the error's symbolic name at least.
            const char* name = strerrorname_np(err);
            return "Fehler " + (name ? std::string(name) : std::to_string(err));
        }
    }
}

}  // namespace shell

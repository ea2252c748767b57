#include "dos.h"
#include "watcher.h"

BOOL checkdigicam(CONST_STRPTR name) {
    BOOL found = FALSE;
    // Only volumes: a device or an assign named like the camera is not it.
    DosList* entry = IDOS->LockDosList(LDF_VOLUMES | LDF_READ);
    entry = IDOS->FindDosEntry(entry, name, LDF_VOLUMES);
    while (entry) {
        found = TRUE;
        entry = IDOS->NextDosEntry(entry, LDF_VOLUMES);
        if (!entry) break;
        entry = IDOS->FindDosEntry(entry, name, LDF_VOLUMES);
    }
    IDOS->UnLockDosList(LDF_VOLUMES | LDF_READ);
    return found;
}

// Why the last probe or decode of this thread failed, as a reader that knows
// says it (the decode process sends it to the viewer with its refusal).
#pragma once

#include "decode_reply.h"

namespace host::gui {

void NoteDecodeFailure(DecodeReason reason);
// For a reader's refusal: notes the reason and gives false.
//   if (bytes > kWholeBudget) return Refused(DecodeReason::kOverBudget);
inline bool Refused(DecodeReason reason) {
    NoteDecodeFailure(reason);
    return false;
}
// The reason noted since the last call (kNone: none), and forgets it.
DecodeReason TakeDecodeFailure();

}  // namespace host::gui

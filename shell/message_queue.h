// A message port's queue, a chain from lh_Head to lh_TailPred (see exec.h):
// the host's exec and the tests' fake one queue the same way.
#pragma once

#include "exec.h"

namespace shell {

// Appends the message; the port's owner is signalled by the caller.
inline void QueueMessage(MsgPort* port, Message* msg) {
    List& queue = port->mp_MsgList;
    msg->mn_Node.ln_Succ = nullptr;
    msg->mn_Node.ln_Pred = queue.lh_TailPred;
    if (queue.lh_TailPred) queue.lh_TailPred->ln_Succ = &msg->mn_Node;
    else queue.lh_Head = &msg->mn_Node;
    queue.lh_TailPred = &msg->mn_Node;
}

// The first message, taken off the queue; null when there is none.
inline Message* TakeMessage(MsgPort* port) {
    List& queue = port->mp_MsgList;
    Node* node = queue.lh_Head;
    if (!node) return nullptr;
    queue.lh_Head = node->ln_Succ;
    if (queue.lh_Head) queue.lh_Head->ln_Pred = nullptr;
    else queue.lh_TailPred = nullptr;
    node->ln_Succ = node->ln_Pred = nullptr;
    return reinterpret_cast<Message*>(node);  // mn_Node comes first
}

}  // namespace shell

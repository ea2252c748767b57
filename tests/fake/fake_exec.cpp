/*
 * Simulates signals in one pending word shared by raised bits, arriving messages and Wait, which
 * runs queued steps on the caller's thread instead of sleeping.
 */
#include "fake_exec.h"
#include "message_queue.h"

namespace fake {

uint32 Exec::Wait(uint32 signalSet) {
    masks.push_back(signalSet);
    if (onWait) onWait();
    while (!(pending_ & signalSet)) {
        if (steps_.empty()) {
            sleptForEver = true;
            pending_ |= SIGBREAKF_CTRL_C;
            break;
        }
        // Taken off the queue before it runs, so a step may itself queue more.
        auto step = std::move(steps_.front());
        steps_.pop_front();
        step();
    }
    // If the steps ran out and signalSet lacks Ctrl-C, this is 0 and the Ctrl-C stays pending.
    const uint32 got = pending_ & signalSet;
    pending_ &= ~got;
    return got;
}

uint32 Exec::SetSignal(uint32 newSignals, uint32 signalSet) {
    const uint32 old = pending_;
    pending_ = (pending_ & ~signalSet) | (newSignals & signalSet);
    return old;
}

int8 Exec::AllocSignal(int8 signalNum) {
    for (int8 bit = 0; bit < 32; ++bit) {
        // With -1 the lowest free bit wins: 16 on the first call.
        if ((signalNum >= 0 && bit != signalNum) || (allocated_ & 1u << bit)) continue;
        allocated_ |= 1u << bit;
        pending_ &= ~(1u << bit);
        return bit;
    }
    return -1;
}

void Exec::FreeSignal(int8 signalNum) {
    // Bits 0 to 15 stay allocated; -1 from a failed AllocSignal is ignored.
    if (signalNum >= 16 && signalNum < 32) allocated_ &= ~(1u << signalNum);
}

void Exec::PutMsg(MsgPort* port, Message* message) {
    shell::QueueMessage(port, message);
    pending_ |= 1u << port->mp_SigBit;
}

Message* Exec::GetMsg(MsgPort* port) { return shell::TakeMessage(port); }

void Exec::ReplyMsg(Message* message) {
    if (onReply) onReply(message);
}

}  // namespace fake

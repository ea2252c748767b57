// exec: signals and message ports.
#pragma once

#include "types.h"

enum : uint32 {
    SIGBREAKF_CTRL_C = 1u << 12,  // 0x1000
    SIGBREAKF_CTRL_D = 1u << 13,
    SIGBREAKF_CTRL_E = 1u << 14,
    SIGBREAKF_CTRL_F = 1u << 15,  // 0x8000
};

struct MsgPort;

struct Message {
    Message* mn_Succ;        // next message queued at the same port
    MsgPort* mn_ReplyPort;   // where ReplyMsg hands it back; null: the sender owns it
    uint16 mn_Length;
};

struct MsgPort {
    uint8 mp_SigBit;     // signal bit set whenever a message arrives
    Message* mp_Head;    // oldest queued message
    Message* mp_Tail;
};

struct ExecIFace {
    virtual ~ExecIFace() = default;
    // Sleeps until at least one signal of the set is set; returns those of
    // the set that were set and clears them.
    virtual uint32 Wait(uint32 signalSet) = 0;
    // Changes the signals of signalSet to newSignals; returns the old state.
    virtual uint32 SetSignal(uint32 newSignals, uint32 signalSet) = 0;
    virtual int8 AllocSignal(int8 signalNum) = 0;  // -1: any free bit
    virtual void FreeSignal(int8 signalNum) = 0;
    virtual void PutMsg(MsgPort* port, Message* msg) = 0;
    virtual Message* GetMsg(MsgPort* port) = 0;  // null when the port is empty
    virtual void ReplyMsg(Message* msg) = 0;
};

extern ExecIFace* IExec;

// exec: signals and message ports.
#pragma once

#include "types.h"

enum : uint32 {
    SIGBREAKF_CTRL_C = 1u << 12,  // 0x1000
    SIGBREAKF_CTRL_D = 1u << 13,
    SIGBREAKF_CTRL_E = 1u << 14,
    SIGBREAKF_CTRL_F = 1u << 15,  // 0x8000
};

// The platform lays its records out with members on 2-byte boundaries, as
// its first CPU did; a 32-bit build keeps that layout (see types.h).
#if PLATFORM_LAYOUT
#pragma pack(push, 2)
#endif

struct Node {
    Node* ln_Succ;
    Node* ln_Pred;
    uint8 ln_Type;
    int8 ln_Pri;
    STRPTR ln_Name;
};

struct List {
    Node* lh_Head;
    Node* lh_Tail;
    Node* lh_TailPred;
    uint8 lh_Type;
    uint8 l_pad;
};

struct MsgPort;

struct Message {
    Node mn_Node;
    MsgPort* mn_ReplyPort;  // where ReplyMsg hands it back; null: the sender owns it
    uint16 mn_Length;
};

// Programs only take messages with GetMsg and never walk mp_MsgList; exec
// keeps the queue there as a chain from lh_Head through ln_Succ to
// lh_TailPred, empty when both are null, so that a zeroed port is empty.
struct MsgPort {
    Node mp_Node;
    uint8 mp_Flags;
    uint8 mp_SigBit;  // signal bit set whenever a message arrives
    void* mp_SigTask;
    List mp_MsgList;
};

#if PLATFORM_LAYOUT
#pragma pack(pop)
#endif
static_assert(!PLATFORM_LAYOUT || sizeof(Node) == 14, "Node keeps the platform's layout");
static_assert(!PLATFORM_LAYOUT || sizeof(List) == 14, "List keeps the platform's layout");
static_assert(!PLATFORM_LAYOUT || sizeof(Message) == 20, "Message keeps the platform's layout");
static_assert(!PLATFORM_LAYOUT || (sizeof(MsgPort) == 34 && offsetof(MsgPort, mp_SigBit) == 15),
              "MsgPort keeps the platform's layout");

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

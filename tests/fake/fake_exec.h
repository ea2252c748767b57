// exec in memory, for the programs' unit tests: signal bits, message ports,
// and a list of things that happen in the world while the program sleeps.
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "exec.h"

namespace fake {

class Exec : public ExecIFace {
public:
    // One thing that happens in the world while the program sleeps.
    void Then(std::function<void()> step) { steps_.push_back(std::move(step)); }
    void Raise(uint32 bits) { pending_ |= bits; }

    // Runs steps until a wanted signal is pending. When the steps run out
    // first, the program would sleep for ever: that is recorded and a Ctrl-C
    // given, so that a faulty program still ends.
    uint32 Wait(uint32 signalSet) override;
    uint32 SetSignal(uint32 newSignals, uint32 signalSet) override;
    int8 AllocSignal(int8 signalNum) override;
    void FreeSignal(int8 signalNum) override;
    // A message put to a port raises the port's signal bit.
    void PutMsg(MsgPort* port, Message* message) override;
    Message* GetMsg(MsgPort* port) override;
    // Hands the message to onReply, which stands for its sender.
    void ReplyMsg(Message* message) override;

    std::vector<uint32> masks;  // the set passed to each Wait
    bool sleptForEver = false;
    std::function<void()> onWait;  // runs at every Wait, before the steps
    std::function<void(Message*)> onReply;

private:
    std::deque<std::function<void()>> steps_;
    uint32 pending_ = 0;
    uint32 allocated_ = 0xFFFF;  // the low 16 bits belong to the system
};

}  // namespace fake

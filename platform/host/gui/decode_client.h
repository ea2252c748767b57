// The viewer's side of a picture's decode process (decode_process.h): it
// starts the decode, waits for each answer together with the break signals
// (a Ctrl-C meanwhile ends both processes and the program), and believes
// only what ReplyReader has checked.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode_reply.h"
#include "unique_fd.h"

namespace host::gui {

class Decoder;

// What tells one file from another, and a file from what it was before.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    static FileId Of(int fd);
    bool operator==(const FileId& o) const;
};

class DecodeSession {
public:
    // A decode of the open file (which the caller keeps), begun now by
    // `decoder` for rows that will most likely be wanted at the scale
    // quality `quality`; its header is then awaited. Never null; one that no
    // decoder serves (null) fails.
    static std::shared_ptr<DecodeSession> Start(Decoder* decoder, int fd, const std::string& name, uint32_t quality);
    ~DecodeSession();
    DecodeSession(const DecodeSession&) = delete;
    DecodeSession& operator=(const DecodeSession&) = delete;

    // Waits for the header: true with the picture's size (as stored) and
    // orientation.
    bool Header(int* width, int* height, int* orientation);
    // Asks for the picture stretched to width x height (as stored) and waits
    // for its rows (width * height * 3 bytes, RGB). A session serves one
    // picture: afterwards it is used.
    bool Rows(int width, int height, uint32_t quality, std::vector<uint8_t>* rgb);

    const FileId& Id() const { return id_; }
    // The decoder that serves it, for a decode of the same file again.
    Decoder* Server() const { return decoder_; }
    bool Used() const { return used_; }
    bool Failed() const { return reader_.Reason() != DecodeReason::kNone; }
    DecodeReason Reason() const { return reader_.Reason(); }
    // With KORVANE_DEBUG=1: one line on stderr, in English, of why it failed.
    void Explain() const;

private:
    DecodeSession(Decoder* decoder, UniqueFd channel, FileId id, std::string name);
    // Reads records until one is worth acting on.
    ReplyReader::Step Next();
    // Kills the decode process unless it has ended already.
    void Stop();

    Decoder* decoder_;
    UniqueFd channel_;
    FileId id_;
    std::string name_;
    ReplyReader reader_;
    bool used_ = false;
};

}  // namespace host::gui

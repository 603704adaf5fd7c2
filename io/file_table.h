// The file table: one control block per file the program can address, the shared result code,
// and the conversion of a block to and from the engine's 1752-byte form.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "zelio32.h"

namespace corvel {

inline constexpr int kFileCount = 83;  // slots 0 to 82
inline constexpr int kRecordLength = 1536;

// File numbers the program uses by name.
enum FileNo : int16_t {
    kCalFile = 5,
    kCodeFile = 6,
    kConfFile = 7,
    kDocsFile = 10,
    kFileFile = 13,
    kUidFile = 24,
    kDbFile = 26,
    kMatrFile = 30,
    kUdbFile = 71,
};

struct FileBlock {
    std::wstring file_code = std::wstring(4, L'\0');           // 4 characters
    std::wstring record = std::wstring(kRecordLength, L'\0');  // 1536 characters
    int32_t open_id = 0;  // engine-owned: the engine's number of the open file
    int16_t engine_word = 0;
    std::wstring engine_text = std::wstring(200, L'\0');  // 200 characters
    int16_t connection = 0;
    int16_t check = 0;  // engine-owned: a check value that goes with the open id
    int16_t subtype = 0;
};

// What the record layer works on: the blocks, the result code and the engine connection. The
// process has one, which every thread uses (the windows fix on a thread of their own); a thread
// that works on a connection of its own beside the others binds one of its own (IoStateBinding).
struct IoState {
    std::array<FileBlock, kFileCount> blocks{};
    int16_t result = 0;
    int16_t connection = -1;
};

// The state of the calling thread: the one bound to it, else the process's.
IoState& io_state();

// Binds state to the calling thread for the binding's life. Not nestable across threads: the
// state is used by one thread at a time.
class IoStateBinding {
  public:
    explicit IoStateBinding(IoState& state);
    ~IoStateBinding();
    IoStateBinding(const IoStateBinding&) = delete;
    IoStateBinding& operator=(const IoStateBinding&) = delete;

  private:
    IoState* previous_;
};

// A name for a number of the calling thread's state that reads and writes as the number itself,
// so that the established names (vb_io_erc, ConnHandle) keep their meaning on every thread.
class IoStateNumber {
  public:
    using Member = int16_t IoState::*;
    constexpr explicit IoStateNumber(Member member) : member_(member) {}
    operator int16_t&() const { return io_state().*member_; }
    const IoStateNumber& operator=(int16_t value) const {
        io_state().*member_ = value;
        return *this;
    }

  private:
    Member member_;
};

// The result of the most recent wrapped engine call on this thread; 0 is success.
inline constexpr IoStateNumber vb_io_erc{&IoState::result};

// The block of file_no; std::out_of_range outside 0 to 82. The table lives for the whole run,
// and every block operation converts the block as it stands then.
FileBlock& file_block(int file_no);
// The same block for reading only.
const FileBlock& read_block(int file_no);

// Fills the file codes and sub-types. Called once at start, before the dictionary.
void vb_io_init_files();
// Sets the whole record of file_no to 1536 blanks.
void vb_io_blank_record(int16_t file_no);

// Converts a block into a fresh engine form and back. to_engine_form writes every member (texts
// in Windows-1252, '?' for a character it cannot hold; a text shorter than its place leaves NUL
// bytes, a longer one is cut); from_engine_form overwrites every member from the form, so the
// block's texts come back at their full widths. With `exact`, to_engine_form also tells whether
// from_engine_form of the form it made would leave the block exactly as it is (every text as long
// as its place, no character turned into '?').
using EngineForm = std::array<uint8_t, ZELIO_BLOCK_SIZE>;
EngineForm to_engine_form(const FileBlock& block, bool* exact = nullptr);
void from_engine_form(const EngineForm& form, FileBlock& block);
// Whether the conversions may use AVX2 where the processor has it (the default); false keeps
// them to SSE2. Both give the same bytes; tests compare them.
void use_wide_block_conversion(bool wide);

// Puts every block of the calling thread's state back to its state at program start (all zero)
// and vb_io_erc to 0. For tests
// and for a front end that runs the program twice in one process.
void reset_file_table();

}  // namespace corvel

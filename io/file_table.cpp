#include "io/file_table.h"

#include <string.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__SSE2__) && __SIZEOF_WCHAR_T__ == 4
#define CORVEL_BLOCK_SSE2 1
#include <emmintrin.h>
#if defined(__GNUC__) && defined(__x86_64__)
#define CORVEL_BLOCK_AVX2 1  // chosen at run time, on processors that have it
#include <immintrin.h>
#endif
#endif

#include "codepage/cp1252.h"

namespace corvel {

namespace {

thread_local IoState* bound_state = nullptr;

std::array<FileBlock, kFileCount>& file_table() {
    return io_state().blocks;
}

std::size_t checked_index(int file_no) {
    if (file_no < 0 || file_no >= kFileCount)
        throw std::out_of_range("file number " + std::to_string(file_no) + " outside 0 to 82");
    return static_cast<std::size_t>(file_no);
}

// Slots 1 to 79; the others have no code.
constexpr const wchar_t* kFileCodes[] = {
    L"FACT", L"AO",   L"AUD",  L"BUP",  L"CAL",  L"CODE", L"CONF", L"DEPT", L"DOMV", L"DOCS",
    L"DSEQ", L"DWFL", L"FILE", L"KWTH", L"LOCN", L"MOVE", L"ORG",  L"PL",   L"PHRA", L"SACT",
    L"SEQ",  L"SNDR", L"THES", L"UID",  L"WORD", L"DB",   L"PL",   L"PL",   L"REMO", L"MATR",
    L"CENS", L"DMS",  L"EDAT", L"BOX",  L"BOXT", L"RPST", L"SPCE", L"CONT", L"BXMV", L"BUPO",
    L"BXCT", L"SERS", L"UCFG", L"CIT",  L"CIDI", L"AOLD", L"DOMO", L"FACO", L"MOVO", L"ORGO",
    L"MOV1", L"FAC1", L"KREL", L"VIT",  L"STOP", L"FILT", L"ATTS", L"VERS", L"COMP", L"AUD1",
    L"IDXM", L"RSDV", L"SLCT", L"RELD", L"LEKT", L"IDXQ", L"AIMC", L"REPS", L"REPO", L"COP1",
    L"UDB",  L"ASEC", L"SEC",  L"EXT",  L"FRZ",  L"SSEC", L"AUT",  L"NOTE", L"RULE"};
static_assert(std::size(kFileCodes) == 79);

// Windows-1252 as codepage/cp1252 defines it, in tables built once from that codec, so that a block
// converts without allocating and, where the characters allow, sixteen at a time: every block
// operation converts all 1752 bytes twice, and a walk makes several block operations per record.
class BlockCodec {
  public:
    BlockCodec() {
        std::string bytes(256, '\0');
        std::wstring chars(256, L'\0');
        for (std::size_t i = 0; i < 256; ++i) {
            bytes[i] = static_cast<char>(i);
            chars[i] = static_cast<wchar_t>(i);
        }
        const std::wstring decoded = from_cp1252(bytes);
        const std::string encoded = to_cp1252(chars);
        for (std::size_t i = 0; i < 256; ++i) {
            decode_[i] = decoded[i];
            encode_low_[i] = static_cast<uint8_t>(encoded[i]);
            if (static_cast<uint32_t>(decoded[i]) > 0xFF) high_.push_back({decoded[i], 0});
        }
        for (auto& [c, byte] : high_) byte = static_cast<uint8_t>(to_cp1252(std::wstring(1, c))[0]);
        // The chunked paths below take this for granted; the codec is the definition.
        for (std::size_t i = 0; i < 256; ++i) {
            if (same_as_byte(static_cast<wchar_t>(i)) &&
                (encode_low_[i] != i || static_cast<std::size_t>(decode_[i]) != i))
                chunks_ = false;
        }
        use_wide(true);
    }

    // Returns whether decoding the bytes gives the text back: it is as long as its place and
    // every character of it is one that Windows-1252 holds.
    bool encode(uint8_t* out, std::size_t size, const std::wstring& text) const {
        const std::size_t n = std::min(size, text.size());
        const wchar_t* in = text.data();
        bool exact = text.size() == size;
        std::size_t i = 0;
#if defined(CORVEL_BLOCK_AVX2)
        if (wide_) i = encode_wide(out, in, n, exact);
#endif
#if defined(CORVEL_BLOCK_SSE2)
        // Sixteen characters at a time while they are all their own byte (below U+0100 and
        // outside U+0080 to U+009F), which is most of every record. Packed to 16 bits with
        // signed saturation, a character outside 0 to U+00FF keeps a bit in its high byte
        // (above U+7FFF it becomes 0x7FFF, below 0 a negative number), so one test of the
        // packed words and one of the packed bytes decide the sixteen.
        const __m128i high_byte = _mm_set1_epi16(static_cast<short>(0xFF00));
        const __m128i c1_mask = _mm_set1_epi8(static_cast<char>(0xE0));
        const __m128i c1 = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i zero = _mm_setzero_si128();
        for (; chunks_ && i + 16 <= n; i += 16) {
            const auto* p = reinterpret_cast<const __m128i*>(in + i);
            const __m128i ab = _mm_packs_epi32(_mm_loadu_si128(p), _mm_loadu_si128(p + 1));
            const __m128i cd = _mm_packs_epi32(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3));
            const __m128i bytes = _mm_packus_epi16(ab, cd);
            const __m128i wide = _mm_and_si128(_mm_or_si128(ab, cd), high_byte);
            const __m128i in_c1 = _mm_cmpeq_epi8(_mm_and_si128(bytes, c1_mask), c1);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(wide, in_c1), zero)) == 0xFFFF) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
            } else {
                for (std::size_t k = i; k < i + 16; ++k) out[k] = encode(in[k], exact);
            }
        }
#endif
        for (; i < n; ++i) out[i] = encode(in[i], exact);
        return exact;
    }

    // Overwrites text with the bytes, reusing its storage.
    void decode(const uint8_t* in, std::size_t size, std::wstring& text) const {
        text.resize(size);
        wchar_t* out = text.data();
        std::size_t i = 0;
#if defined(CORVEL_BLOCK_AVX2)
        if (wide_) i = decode_wide(in, size, out);
#endif
#if defined(CORVEL_BLOCK_SSE2)
        // Sixteen bytes at a time while none of them is in 0x80 to 0x9F.
        const __m128i c1_mask = _mm_set1_epi8(static_cast<char>(0xE0));
        const __m128i c1 = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i zero = _mm_setzero_si128();
        for (; chunks_ && i + 16 <= size; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, c1_mask), c1)) == 0) {
                const __m128i low = _mm_unpacklo_epi8(v, zero);
                const __m128i high = _mm_unpackhi_epi8(v, zero);
                auto* p = reinterpret_cast<__m128i*>(out + i);
                _mm_storeu_si128(p, _mm_unpacklo_epi16(low, zero));
                _mm_storeu_si128(p + 1, _mm_unpackhi_epi16(low, zero));
                _mm_storeu_si128(p + 2, _mm_unpacklo_epi16(high, zero));
                _mm_storeu_si128(p + 3, _mm_unpackhi_epi16(high, zero));
            } else {
                for (std::size_t k = i; k < i + 16; ++k) out[k] = decode_[in[k]];
            }
        }
#endif
        for (; i < size; ++i) out[i] = decode_[in[i]];
    }

    void use_wide(bool wide) {
        wide_ = wide && chunks_ && cpu_has_avx2();
    }

  private:
    struct High {
        wchar_t c;
        uint8_t byte;
    };

    // Characters below U+0080 and from U+00A0 to U+00FF are their own byte in Windows-1252, and
    // the bytes outside 0x80 to 0x9F their own character.
    static bool same_as_byte(wchar_t c) {
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): a wchar_t, which clang-tidy 14 takes for one
        const auto u = static_cast<uint32_t>(c);
        return u < 0x80 || (u >= 0xA0 && u <= 0xFF);
    }

    uint8_t encode(wchar_t c) const {
        // NOLINTNEXTLINE(bugprone-signed-char-misuse): a wchar_t, which clang-tidy 14 takes for one
        const auto u = static_cast<uint32_t>(c);
        return u < 256 ? encode_low_[u] : encode_high(c);
    }

    // As above; exact becomes false when the byte does not decode to c.
    uint8_t encode(wchar_t c, bool& exact) const {
        const uint8_t byte = encode(c);
        if (decode_[byte] != c) exact = false;
        return byte;
    }

    uint8_t encode_high(wchar_t c) const {
        for (const High& h : high_)
            if (h.c == c) return h.byte;
        return '?';
    }

#if defined(CORVEL_BLOCK_AVX2)
    static bool cpu_has_avx2() {
        return __builtin_cpu_supports("avx2") != 0;
    }

    // As the SSE2 loops, thirty-two at a time: the part done, a multiple of 32.
    __attribute__((target("avx2"))) std::size_t encode_wide(uint8_t* out, const wchar_t* in,
                                                            std::size_t n, bool& exact) const {
        const __m256i high_byte = _mm256_set1_epi16(static_cast<short>(0xFF00));
        const __m256i c1_mask = _mm256_set1_epi8(static_cast<char>(0xE0));
        const __m256i c1 = _mm256_set1_epi8(static_cast<char>(0x80));
        const __m256i zero = _mm256_setzero_si256();
        // The packs work within each 128-bit half: this puts the four-byte groups back in order.
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        std::size_t i = 0;
        for (; i + 32 <= n; i += 32) {
            const auto* p = reinterpret_cast<const __m256i*>(in + i);
            const __m256i ab = _mm256_packs_epi32(_mm256_loadu_si256(p), _mm256_loadu_si256(p + 1));
            const __m256i cd =
                _mm256_packs_epi32(_mm256_loadu_si256(p + 2), _mm256_loadu_si256(p + 3));
            const __m256i bytes = _mm256_packus_epi16(ab, cd);
            const __m256i wide = _mm256_and_si256(_mm256_or_si256(ab, cd), high_byte);
            const __m256i in_c1 = _mm256_cmpeq_epi8(_mm256_and_si256(bytes, c1_mask), c1);
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(wide, in_c1), zero)) == -1) {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                                    _mm256_permutevar8x32_epi32(bytes, order));
            } else {
                for (std::size_t k = i; k < i + 32; ++k) out[k] = encode(in[k], exact);
            }
        }
        return i;
    }

    __attribute__((target("avx2"))) std::size_t decode_wide(const uint8_t* in, std::size_t size,
                                                            wchar_t* out) const {
        const __m256i c1_mask = _mm256_set1_epi8(static_cast<char>(0xE0));
        const __m256i c1 = _mm256_set1_epi8(static_cast<char>(0x80));
        std::size_t i = 0;
        for (; i + 32 <= size; i += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
            if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(v, c1_mask), c1)) == 0) {
                auto* p = reinterpret_cast<__m256i*>(out + i);
                const __m128i low = _mm256_castsi256_si128(v);
                const __m128i high = _mm256_extracti128_si256(v, 1);
                _mm256_storeu_si256(p, _mm256_cvtepu8_epi32(low));
                _mm256_storeu_si256(p + 1, _mm256_cvtepu8_epi32(_mm_srli_si128(low, 8)));
                _mm256_storeu_si256(p + 2, _mm256_cvtepu8_epi32(high));
                _mm256_storeu_si256(p + 3, _mm256_cvtepu8_epi32(_mm_srli_si128(high, 8)));
            } else {
                for (std::size_t k = i; k < i + 32; ++k) out[k] = decode_[in[k]];
            }
        }
        return i;
    }
#else
    static bool cpu_has_avx2() {
        return false;
    }
#endif

    std::array<wchar_t, 256> decode_{};
    std::array<uint8_t, 256> encode_low_{};
    std::vector<High> high_;  // the characters above U+00FF that have a byte
    bool chunks_ = true;
    bool wide_ = false;
};

BlockCodec& block_codec() {
    static BlockCodec codec;
    return codec;
}

// Fills all size bytes: the text's, then NULs where it is shorter than its place.
bool put_text(EngineForm& form, std::size_t offset, std::size_t size, const std::wstring& text) {
    const bool exact = block_codec().encode(form.data() + offset, size, text);
    if (text.size() < size) std::memset(form.data() + offset + text.size(), 0, size - text.size());
    return exact;
}

void get_text(const EngineForm& form, std::size_t offset, std::size_t size, std::wstring& text) {
    block_codec().decode(form.data() + offset, size, text);
}

template <typename Int>
void put_int(EngineForm& form, std::size_t offset, Int value) {
    using Unsigned = std::make_unsigned_t<Int>;
    const auto bits = static_cast<Unsigned>(value);
    for (std::size_t i = 0; i < sizeof(Int); ++i)
        form[offset + i] = static_cast<uint8_t>((bits >> (8 * i)) & 0xFF);
}

template <typename Int>
Int get_int(const EngineForm& form, std::size_t offset) {
    using Unsigned = std::make_unsigned_t<Int>;
    Unsigned bits = 0;
    for (std::size_t i = 0; i < sizeof(Int); ++i)
        bits = static_cast<Unsigned>(bits | (static_cast<Unsigned>(form[offset + i]) << (8 * i)));
    return static_cast<Int>(bits);
}

}  // namespace

FileBlock& file_block(int file_no) {
    return file_table()[checked_index(file_no)];
}

const FileBlock& read_block(int file_no) {
    return file_table()[checked_index(file_no)];
}

void vb_io_init_files() {
    auto& table = file_table();
    for (int i = 1; i < kFileCount; ++i) table[i].subtype = 0;
    for (int i = 1; i <= 79; ++i) {
        std::wstring code = kFileCodes[i - 1];
        code.resize(ZELIO_FILE_CODE_SIZE, L' ');
        table[i].file_code = code;
    }
    table[28].subtype = 1;
    table[27].subtype = 2;
}

void vb_io_blank_record(int16_t file_no) {
    file_block(file_no).record.assign(kRecordLength, L' ');
}

// The members lie back to back and fill the form: to_engine_form writes every byte.
static_assert(ZELIO_OFF_FILE_CODE == 0 &&
              ZELIO_OFF_RECORD == ZELIO_OFF_FILE_CODE + ZELIO_FILE_CODE_SIZE &&
              ZELIO_OFF_ENGINE_LONG == ZELIO_OFF_RECORD + ZELIO_RECORD_SIZE &&
              ZELIO_OFF_ENGINE_WORD == ZELIO_OFF_ENGINE_LONG + 4 &&
              ZELIO_OFF_ENGINE_TEXT == ZELIO_OFF_ENGINE_WORD + 2 &&
              ZELIO_OFF_CONNECTION == ZELIO_OFF_ENGINE_TEXT + ZELIO_ENGINE_TEXT_SIZE &&
              ZELIO_OFF_ENGINE_WORD2 == ZELIO_OFF_CONNECTION + 2 &&
              ZELIO_OFF_SUBTYPE == ZELIO_OFF_ENGINE_WORD2 + 2 &&
              ZELIO_BLOCK_SIZE == ZELIO_OFF_SUBTYPE + 2);

EngineForm to_engine_form(const FileBlock& block, bool* exact) {
    EngineForm form;
    bool whole = put_text(form, ZELIO_OFF_FILE_CODE, ZELIO_FILE_CODE_SIZE, block.file_code);
    whole = put_text(form, ZELIO_OFF_RECORD, ZELIO_RECORD_SIZE, block.record) && whole;
    put_int<int32_t>(form, ZELIO_OFF_ENGINE_LONG, block.open_id);
    put_int<int16_t>(form, ZELIO_OFF_ENGINE_WORD, block.engine_word);
    whole =
        put_text(form, ZELIO_OFF_ENGINE_TEXT, ZELIO_ENGINE_TEXT_SIZE, block.engine_text) && whole;
    put_int<int16_t>(form, ZELIO_OFF_CONNECTION, block.connection);
    put_int<int16_t>(form, ZELIO_OFF_ENGINE_WORD2, block.check);
    put_int<int16_t>(form, ZELIO_OFF_SUBTYPE, block.subtype);
    if (exact != nullptr) *exact = whole;
    return form;
}

void from_engine_form(const EngineForm& form, FileBlock& block) {
    get_text(form, ZELIO_OFF_FILE_CODE, ZELIO_FILE_CODE_SIZE, block.file_code);
    get_text(form, ZELIO_OFF_RECORD, ZELIO_RECORD_SIZE, block.record);
    block.open_id = get_int<int32_t>(form, ZELIO_OFF_ENGINE_LONG);
    block.engine_word = get_int<int16_t>(form, ZELIO_OFF_ENGINE_WORD);
    get_text(form, ZELIO_OFF_ENGINE_TEXT, ZELIO_ENGINE_TEXT_SIZE, block.engine_text);
    block.connection = get_int<int16_t>(form, ZELIO_OFF_CONNECTION);
    block.check = get_int<int16_t>(form, ZELIO_OFF_ENGINE_WORD2);
    block.subtype = get_int<int16_t>(form, ZELIO_OFF_SUBTYPE);
}

void use_wide_block_conversion(bool wide) {
    block_codec().use_wide(wide);
}

IoState& io_state() {
    static IoState process_state;
    return bound_state != nullptr ? *bound_state : process_state;
}

IoStateBinding::IoStateBinding(IoState& state) : previous_(bound_state) {
    bound_state = &state;
}

IoStateBinding::~IoStateBinding() {
    bound_state = previous_;
}

void reset_file_table() {
    file_table().fill(FileBlock{});
    vb_io_erc = 0;
}

}  // namespace corvel

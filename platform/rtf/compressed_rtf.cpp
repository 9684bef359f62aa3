#include "platform/rtf/compressed_rtf.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <vector>

namespace Talvex::Platform::Rtf {

namespace {

constexpr uint32_t kLzfu = 0x75465A4C;
constexpr uint32_t kMela = 0x414C454D;
constexpr size_t kHeaderSize = 16;
constexpr size_t kDictSize = 4096;
constexpr size_t kMaxMatch = 17;

constexpr char kPreload[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern "
    "\\fscript \\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0"
    "\\green0\\blue0\r\n\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
constexpr size_t kPreloadSize = sizeof(kPreload) - 1;
static_assert(kPreloadSize == 207);

using Dictionary = std::array<char, kDictSize>;

Dictionary InitialDictionary() {
    Dictionary dict{};
    std::memcpy(dict.data(), kPreload, kPreloadSize);
    return dict;
}

uint32_t Le32(std::string_view s, size_t off) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[off])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[off + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[off + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[off + 3])) << 24;
}

void PutLe32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string Header(uint32_t dataSize, uint32_t rawSize, uint32_t type, uint32_t crc) {
    std::string h;
    PutLe32(h, dataSize + 12);
    PutLe32(h, rawSize);
    PutLe32(h, type);
    PutLe32(h, crc);
    return h;
}

// Encodes RTF as LZFu data (without the header): runs of eight items, each
// a literal byte or a reference into the dictionary a decoder keeps, behind
// a control byte that tells which is which.
//
// Candidate matches are found through chains of dictionary positions by
// their first two bytes; a chain may hold positions overwritten since, so
// every candidate is compared in full, and the walk is bounded.
class LzfuEncoder {
public:
    explicit LzfuEncoder(std::string_view rtf) : rtf_(rtf), head_(65536, -1), dict_(InitialDictionary()) {
        prev_.fill(-1);
        for (size_t p = 0; p + 1 < kPreloadSize; ++p) Index(p);
    }

    std::string Encode() {
        bool ended = false;
        while (!ended) {
            size_t controlAt = data_.size();
            data_.push_back(0);
            unsigned control = 0;
            for (int bit = 0; bit < 8; ++bit) {
                if (in_ >= rtf_.size()) {
                    // End reference: offset = write position.
                    control |= 1u << bit;
                    PutReference(static_cast<unsigned>(writePos_) << 4);
                    ended = true;
                    break;
                }
                if (EncodeNext()) control |= 1u << bit;
            }
            data_[controlAt] = static_cast<char>(control);
        }
        return std::move(data_);
    }

private:
    static constexpr int kMaxCandidates = 64;

    struct Match {
        size_t length = 0;
        size_t offset = 0;
    };

    // Writes the next input bytes as a reference or, with no match of two
    // bytes or more, a literal; true for a reference.
    bool EncodeNext() {
        const Match best = LongestMatch();
        size_t count = 1;
        if (best.length >= 2) {
            PutReference(static_cast<unsigned>(best.offset) << 4 | static_cast<unsigned>(best.length - 2));
            count = best.length;
        } else {
            data_.push_back(rtf_[in_]);
        }
        Consume(count);
        return best.length >= 2;
    }

    Match LongestMatch() const {
        Match best;
        const size_t maxLen = std::min(kMaxMatch, rtf_.size() - in_);
        if (maxLen < 2) return best;
        int key = static_cast<unsigned char>(rtf_[in_]) << 8 | static_cast<unsigned char>(rtf_[in_ + 1]);
        int steps = 0;
        for (int cand = head_[key]; cand >= 0 && steps < kMaxCandidates; cand = prev_[cand], ++steps) {
            size_t off = static_cast<size_t>(cand);
            size_t back = (writePos_ + kDictSize - off) % kDictSize;
            if (back == 0 || back > filled_) continue;
            size_t len = MatchLength(off, maxLen);
            if (len > best.length) {
                best = {len, off};
                if (len == maxLen) break;
            }
        }
        return best;
    }

    // How many input bytes the dictionary holds from `off` on. A decoder
    // re-reads bytes this very reference has just written: a source inside
    // [writePos, writePos+len) is the input byte written there.
    size_t MatchLength(size_t off, size_t maxLen) const {
        size_t len = 0;
        while (len < maxLen) {
            size_t src = (off + len) % kDictSize;
            size_t ahead = (src + kDictSize - writePos_) % kDictSize;
            char c = ahead < len ? rtf_[in_ + ahead] : dict_[src];
            if (c != rtf_[in_ + len]) break;
            ++len;
        }
        return len;
    }

    void PutReference(unsigned ref) {
        data_.push_back(static_cast<char>(ref >> 8));
        data_.push_back(static_cast<char>(ref & 0xFF));
    }

    // Puts `count` input bytes into the dictionary, as a decoder does.
    void Consume(size_t count) {
        for (size_t k = 0; k < count; ++k) {
            dict_[writePos_] = rtf_[in_ + k];
            // The pair ending here is complete now.
            Index((writePos_ + kDictSize - 1) % kDictSize);
            writePos_ = (writePos_ + 1) % kDictSize;
        }
        in_ += count;
        filled_ = std::min(kDictSize, filled_ + count);
    }

    void Index(size_t p) {
        int k = static_cast<unsigned char>(dict_[p]) << 8 | static_cast<unsigned char>(dict_[(p + 1) % kDictSize]);
        prev_[p] = head_[k];
        head_[k] = static_cast<int>(p);
    }

    std::string_view rtf_;
    size_t in_ = 0;
    std::string data_;
    std::vector<int> head_;
    std::array<int, kDictSize> prev_;
    Dictionary dict_;
    size_t writePos_ = kPreloadSize;
    size_t filled_ = kPreloadSize;  // dictionary bytes a decoder has written
};

}  // namespace

const char* RtfStatusText(RtfStatus status) {
    switch (status) {
    case RtfStatus::Ok: return "ok";
    case RtfStatus::TooShort: return "compressed RTF header is truncated";
    case RtfStatus::UnknownType: return "unknown compressed RTF type";
    case RtfStatus::BadCrc: return "compressed RTF CRC mismatch";
    case RtfStatus::Corrupt: return "compressed RTF data ends early";
    }
    return "?";
}

// The format's CRC is zlib's polynomial without the register inversion on
// entry and exit, so undoing both inversions lets zlib do the work.
uint32_t Crc32(std::string_view data, uint32_t crc) {
    uLong c = crc ^ 0xFFFFFFFFu;
    const auto* p = reinterpret_cast<const Bytef*>(data.data());
    size_t size = data.size();
    while (size > 0) {
        const uInt n = size > (1u << 30) ? (1u << 30) : uInt(size);
        c = crc32(c, p, n);
        p += n;
        size -= n;
    }
    return uint32_t(c) ^ 0xFFFFFFFFu;
}

RtfStatus Decompress(std::string_view in, std::string& out) {
    out.clear();
    if (in.size() < kHeaderSize) return RtfStatus::TooShort;
    uint32_t compSize = Le32(in, 0);
    uint32_t rawSize = Le32(in, 4);
    uint32_t type = Le32(in, 8);
    uint32_t crc = Le32(in, 12);
    if (compSize < 12 || compSize - 12 > in.size() - kHeaderSize) return RtfStatus::TooShort;
    std::string_view data = in.substr(kHeaderSize, compSize - 12);

    if (type == kMela) {
        // Real writers set RAWSIZE equal to COMPSIZE here; the data length wins.
        out.assign(data.substr(0, std::min<size_t>(rawSize, data.size())));
        return RtfStatus::Ok;
    }
    if (type != kLzfu) return RtfStatus::UnknownType;
    if (Crc32(data) != crc) return RtfStatus::BadCrc;

    Dictionary dict = InitialDictionary();
    size_t writePos = kPreloadSize;
    out.reserve(rawSize);
    size_t pos = 0;
    while (pos < data.size()) {
        unsigned control = static_cast<unsigned char>(data[pos++]);
        for (int bit = 0; bit < 8 && pos < data.size(); ++bit) {
            if ((control & (1u << bit)) == 0) {
                char c = data[pos++];
                out.push_back(c);
                dict[writePos] = c;
                writePos = (writePos + 1) % kDictSize;
                continue;
            }
            if (pos + 1 >= data.size()) return RtfStatus::Corrupt;
            unsigned ref = static_cast<unsigned char>(data[pos]) << 8 | static_cast<unsigned char>(data[pos + 1]);
            pos += 2;
            size_t offset = ref >> 4;
            size_t length = (ref & 0xF) + 2;
            if (offset == writePos) {
                return out.size() == rawSize ? RtfStatus::Ok : RtfStatus::Corrupt;
            }
            for (size_t k = 0; k < length; ++k) {
                char c = dict[(offset + k) % kDictSize];
                out.push_back(c);
                dict[writePos] = c;
                writePos = (writePos + 1) % kDictSize;
            }
        }
    }
    // Input exhausted without an end reference: acceptable when complete.
    return out.size() == rawSize ? RtfStatus::Ok : RtfStatus::Corrupt;
}

std::string CompressLzfu(std::string_view rtf) {
    std::string data = LzfuEncoder(rtf).Encode();
    return Header(static_cast<uint32_t>(data.size()), static_cast<uint32_t>(rtf.size()), kLzfu, Crc32(data)) + data;
}

std::string WrapUncompressed(std::string_view rtf) {
    return Header(static_cast<uint32_t>(rtf.size()), static_cast<uint32_t>(rtf.size()), kMela, 0) + std::string(rtf);
}

}  // namespace Talvex::Platform::Rtf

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
    // Candidate matches are found through chains of dictionary positions by
    // their first two bytes; a chain may hold positions overwritten since, so
    // every candidate is compared in full, and the walk is bounded.
    constexpr int kMaxCandidates = 64;
    std::vector<int> head(65536, -1);
    std::array<int, kDictSize> prev;
    prev.fill(-1);
    Dictionary dict = InitialDictionary();
    auto keyAt = [&](size_t p) {
        return static_cast<unsigned char>(dict[p]) << 8 | static_cast<unsigned char>(dict[(p + 1) % kDictSize]);
    };
    auto index = [&](size_t p) {
        int k = keyAt(p);
        prev[p] = head[k];
        head[k] = static_cast<int>(p);
    };
    for (size_t p = 0; p + 1 < kPreloadSize; ++p) index(p);

    size_t writePos = kPreloadSize;
    size_t filled = kPreloadSize;  // dictionary bytes a decoder has written
    std::string data;
    size_t in = 0;
    bool ended = false;
    while (!ended) {
        size_t controlAt = data.size();
        data.push_back(0);
        unsigned control = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (in >= rtf.size()) {
                // End reference: offset = write position.
                control |= 1u << bit;
                unsigned ref = static_cast<unsigned>(writePos) << 4;
                data.push_back(static_cast<char>(ref >> 8));
                data.push_back(static_cast<char>(ref & 0xFF));
                ended = true;
                break;
            }
            size_t maxLen = std::min(kMaxMatch, rtf.size() - in);
            size_t bestLen = 0, bestOff = 0;
            if (maxLen >= 2) {
                int key = static_cast<unsigned char>(rtf[in]) << 8 | static_cast<unsigned char>(rtf[in + 1]);
                int steps = 0;
                for (int cand = head[key]; cand >= 0 && steps < kMaxCandidates; cand = prev[cand], ++steps) {
                    size_t off = static_cast<size_t>(cand);
                    size_t back = (writePos + kDictSize - off) % kDictSize;
                    if (back == 0 || back > filled) continue;
                    // A decoder re-reads bytes this very reference has just
                    // written: a source inside [writePos, writePos+len) is
                    // the input byte written there.
                    size_t len = 0;
                    while (len < maxLen) {
                        size_t src = (off + len) % kDictSize;
                        size_t ahead = (src + kDictSize - writePos) % kDictSize;
                        char c = ahead < len ? rtf[in + ahead] : dict[src];
                        if (c != rtf[in + len]) break;
                        ++len;
                    }
                    if (len > bestLen) {
                        bestLen = len;
                        bestOff = off;
                        if (len == maxLen) break;
                    }
                }
            }
            size_t count = 1;
            if (bestLen >= 2) {
                control |= 1u << bit;
                unsigned ref = static_cast<unsigned>(bestOff) << 4 | static_cast<unsigned>(bestLen - 2);
                data.push_back(static_cast<char>(ref >> 8));
                data.push_back(static_cast<char>(ref & 0xFF));
                count = bestLen;
            } else {
                data.push_back(rtf[in]);
            }
            for (size_t k = 0; k < count; ++k) {
                dict[writePos] = rtf[in + k];
                // The pair ending here is complete now.
                index((writePos + kDictSize - 1) % kDictSize);
                writePos = (writePos + 1) % kDictSize;
            }
            in += count;
            filled = std::min(kDictSize, filled + count);
        }
        data[controlAt] = static_cast<char>(control);
    }
    return Header(static_cast<uint32_t>(data.size()), static_cast<uint32_t>(rtf.size()), kLzfu, Crc32(data)) + data;
}

std::string WrapUncompressed(std::string_view rtf) {
    return Header(static_cast<uint32_t>(rtf.size()), static_cast<uint32_t>(rtf.size()), kMela, 0) + std::string(rtf);
}

}  // namespace Talvex::Platform::Rtf

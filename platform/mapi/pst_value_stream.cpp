/*
 * Turns the stored bytes of a PST property value into a Stream that is read one piece at a time.
 * MakePstValueStream picks StoredBytesStream, which passes stored bytes through at a tracked
 * position, or StoredTextStream, which decodes PT_UNICODE or PT_STRING8 into UTF-8 through a
 * TextDecoder as it is read. StreamOpenerFor wraps a property context in an opener that finds the
 * stored type in the context's tags and builds one of these streams.
 */
#include "platform/mapi/pst_value_stream.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/mapi/streams.h"
#include "platform/mapi/text_decoder.h"

namespace Talvex::Platform::Mapi {

namespace {

namespace P = Talvex::Pst;

// Stored bytes read per step when text is decoded: a few data blocks.
constexpr size_t kPiece = 64 * 1024;

class StoredBytesStream : public Stream {
public:
    explicit StoredBytesStream(P::ValueStream raw) : raw_(std::move(raw)) {}

    HRESULT Read(void* buffer, uint32_t count, uint32_t& read) override {
        read = 0;
        auto n = raw_.Read(pos_, {static_cast<uint8_t*>(buffer), count});
        // A block that cannot be read fails this Read with nothing counted, and pos_ stays where
        // it was.
        if (!n) return HrOfDamage(n.error());
        pos_ += *n;
        read = static_cast<uint32_t>(*n);
        return S_OK;
    }
    HRESULT Seek(int64_t offset, int origin, uint64_t& newPosition) override {
        return SeekPosition(offset, origin, raw_.Size(), pos_, newPosition);
    }
    HRESULT Stat(uint64_t& size) override {
        size = raw_.Size();
        return S_OK;
    }

private:
    P::ValueStream raw_;
    uint64_t pos_ = 0;
};

// Text decoded while it is read. Its UTF-8 size is known only once the value
// has been decoded to the end: Stat decodes it once (counting, keeping
// nothing); a seek backwards decodes again from the start.
class StoredTextStream : public Stream {
public:
    StoredTextStream(P::ValueStream raw, uint32_t codePage) : raw_(std::move(raw)), codePage_(codePage) {}

    HRESULT Read(void* buffer, uint32_t count, uint32_t& read) override {
        read = 0;
        // decoded_ holds only the latest piece, so a seek behind it cannot be served from it, and
        // decoding starts over from the first stored byte.
        if (pos_ < start_) Restart();
        char* out = static_cast<char*>(buffer);
        // Each turn either copies from the window [start_, start_ + decoded_.size()) or moves the
        // window on to the next piece. A position past the window, as after a forward seek, is
        // reached by decoding pieces and dropping them.
        while (read < count) {
            const uint64_t end = start_ + decoded_.size();
            if (pos_ < end) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(count - read, end - pos_));
                std::memcpy(out + read, decoded_.data() + (pos_ - start_), n);
                read += static_cast<uint32_t>(n);
                pos_ += n;
                continue;
            }
            // At the end of the value a short Read is the normal result, and a position past the
            // end reads zero bytes.
            if (ended_) break;
            start_ = end;
            decoded_.clear();
            HRESULT hr = DecodeNext(decoder_, rawPos_, decoded_);
            if (Failed(hr)) return hr;
            // DecodeNext releases the decoder at the end, so the full size is known here and a
            // later Stat decodes nothing.
            if (!decoder_) {
                ended_ = true;
                size_ = start_ + decoded_.size();
            }
        }
        return S_OK;
    }

    HRESULT Seek(int64_t offset, int origin, uint64_t& newPosition) override {
        uint64_t size = 0;
        // Only a seek from the end needs the size, and Stat may decode the whole value, so other
        // origins skip it.
        if (origin == STREAM_SEEK_END) {
            HRESULT hr = Stat(size);
            if (Failed(hr)) return hr;
        }
        return SeekPosition(offset, origin, size, pos_, newPosition);
    }

    HRESULT Stat(uint64_t& size) override {
        if (!size_) {
            // A decoder and stored position of its own leave the Read state untouched; pieces are
            // counted and dropped, so only one piece is held at a time.
            std::unique_ptr<TextDecoder> decoder;
            uint64_t rawPos = 0, total = 0;
            std::string piece;
            do {
                piece.clear();
                HRESULT hr = DecodeNext(decoder, rawPos, piece);
                if (Failed(hr)) return hr;
                total += piece.size();
            } while (decoder);
            size_ = total;
        }
        size = *size_;
        return S_OK;
    }

private:
    // Decodes the next piece of stored bytes into `out`, starting a decoder
    // when there is none; at the end of the value the decoder is finished and
    // released.
    HRESULT DecodeNext(std::unique_ptr<TextDecoder>& decoder, uint64_t& rawPos, std::string& out) const {
        if (!decoder) decoder = std::make_unique<TextDecoder>(codePage_);
        std::string piece(kPiece, '\0');
        auto n = raw_.Read(rawPos, {reinterpret_cast<uint8_t*>(piece.data()), piece.size()});
        if (!n) return HrOfDamage(n.error());
        rawPos += *n;
        // A read of zero bytes marks the end: Finish flushes what the decoder still holds, and the
        // null decoder tells the caller to stop.
        if (*n == 0) {
            decoder->Finish(out);
            decoder.reset();
        } else {
            decoder->Feed(std::string_view(piece).substr(0, *n), out);
        }
        return S_OK;
    }

    void Restart() {
        decoder_.reset();
        rawPos_ = start_ = 0;
        decoded_.clear();
        ended_ = false;
    }

    P::ValueStream raw_;
    uint32_t codePage_;
    std::unique_ptr<TextDecoder> decoder_;
    bool ended_ = false;
    uint64_t rawPos_ = 0;  // next stored byte to decode
    uint64_t start_ = 0;   // text offset of decoded_
    std::string decoded_;
    uint64_t pos_ = 0;
    std::optional<uint64_t> size_;
};

}  // namespace

// An Io failure maps to MAPI_E_NO_ACCESS; every other code, NotFound included, is taken as damage.
HRESULT HrOfDamage(const P::Error& error) {
    return error.code == P::ErrorCode::Io ? MAPI_E_NO_ACCESS : MAPI_E_CORRUPT_DATA;
}

// Unlike HrOfDamage, NotFound stays MAPI_E_NOT_FOUND, for a property that is absent rather than
// unreadable.
HRESULT HrOfPstError(const P::Error& error) {
    switch (error.code) {
    case P::ErrorCode::NotFound: return MAPI_E_NOT_FOUND;
    case P::ErrorCode::Io: return MAPI_E_NO_ACCESS;
    default: return MAPI_E_CORRUPT_DATA;
    }
}

std::shared_ptr<Stream> MakePstValueStream(P::ValueStream raw, uint32_t storedType, uint32_t codePage) {
    // PT_UNICODE is decoded with a fixed code page whatever `codePage` says, and PT_STRING8 with
    // the one given. Every other type gets its bytes unchanged.
    if (storedType == PT_UNICODE) return std::make_shared<StoredTextStream>(std::move(raw), 1200);
    if (storedType == PT_STRING8) return std::make_shared<StoredTextStream>(std::move(raw), codePage);
    return std::make_shared<StoredBytesStream>(std::move(raw));
}

DeferredStreamOpener StreamOpenerFor(const P::PropertyContext& pc) {
    return [pc](uint32_t id, std::shared_ptr<Stream>& out) -> HRESULT {
        auto raw = pc.OpenStream(static_cast<uint16_t>(id));
        // A failed open of a property the context has is damage. For one it lacks, the reader's
        // own error decides, so a missing property gives MAPI_E_NOT_FOUND.
        if (!raw) return pc.Has(static_cast<uint16_t>(id)) ? HrOfDamage(raw.error()) : HrOfPstError(raw.error());
        // With no tag for the id, the value is read as binary; with several, the last one listed
        // decides the type.
        uint32_t type = PT_BINARY;
        for (uint32_t tag : pc.Tags())
            if (PROP_ID(tag) == id) type = PROP_TYPE(tag);
        out = MakePstValueStream(std::move(*raw), type, pc.CodePage());
        return S_OK;
    };
}

}  // namespace Talvex::Platform::Mapi

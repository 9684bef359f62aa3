/*
 * Parses a multipart/form-data body as it arrives in chunks of any size. Feed appends each chunk
 * to buffer_ and calls Step until the state stops changing. The states run preamble, delimiter,
 * headers, content, then back to delimiter for each further part, and end in the epilogue after
 * the closing delimiter. The sink gets BeginPart once a part's header block is parsed, PartData
 * for content slices as they are found, and EndPart at the next delimiter. A failure is final and
 * leaves its reason in error_, and Finish must follow the last Feed to confirm that the closing
 * delimiter arrived.
 */
#include "tools/talvex-sim/multipart.h"

#include "tools/talvex-sim/text_util.h"

namespace Talvex::Sim {
namespace {

// Strips spaces and tabs from both ends; an empty or all-blank string gives "".
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Parameters of a header value ("form-data; name="x"; filename="y"").
// Quoted values run to the next quote: clients put Windows paths there
// without escaping their backslashes.
std::vector<std::pair<std::string, std::string>> Parameters(const std::string& value) {
    // Text before the first ';' (the type itself) is skipped, keys are trimmed and passed through
    // FoldCase, and pairs keep their order, duplicates included. Example: form-data; name="x";
    // filename="C:\a\b.txt" gives (name, x) and (filename, C:\a\b.txt).
    std::vector<std::pair<std::string, std::string>> out;
    size_t pos = value.find(';');
    while (pos != std::string::npos && pos < value.size()) {
        ++pos;
        const size_t eq = value.find('=', pos);
        if (eq == std::string::npos) break;
        std::string key = FoldCase(Trim(value.substr(pos, eq - pos)));
        size_t v = eq + 1;
        while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
        std::string val;
        // An unclosed quote takes the value to the end of the string and ends the loop; after a
        // closing quote, anything up to the next ';' is ignored.
        if (v < value.size() && value[v] == '"') {
            const size_t close = value.find('"', v + 1);
            val = value.substr(v + 1, close == std::string::npos ? std::string::npos : close - v - 1);
            pos = close == std::string::npos ? std::string::npos : value.find(';', close);
        } else {
            const size_t semi = value.find(';', v);
            // Unquoted values run to the next ';' and are trimmed, so "name = x ;" gives x.
            val = Trim(value.substr(v, semi == std::string::npos ? std::string::npos : semi - v));
            pos = semi;
        }
        out.emplace_back(key, val);
    }
    return out;
}

}  // namespace

// Only the type before the first ';' is checked (the whole string when there is none); the first
// boundary of at most 200 characters wins, so a longer one is passed over for a later one.
std::string MultipartBoundary(const std::string& contentType) {
    const size_t semi = contentType.find(';');
    if (FoldCase(Trim(contentType.substr(0, semi))) != "multipart/form-data") return "";
    for (auto& [key, value] : Parameters(contentType))
        if (key == "boundary" && value.size() <= 200) return value;
    return "";
}

// Because the delimiter starts with CRLF, the line end before it belongs to the delimiter and
// never reaches a part's content.
MultipartParser::MultipartParser(const std::string& boundary, MultipartSink& sink)
    : delimiter_("\r\n--" + boundary), sink_(sink) {
    // A body may open with its first delimiter: seen as if a line ended before it.
    buffer_ = "\r\n";
}

// Enters kFailed for good; returning false lets callers write return Fail(...).
bool MultipartParser::Fail(const std::string& why) {
    state_ = State::kFailed;
    error_ = why;
    return false;
}

bool MultipartParser::Feed(const char* data, size_t size) {
    if (state_ == State::kFailed) return false;
    // After the closing delimiter, further bytes are dropped without buffering.
    if (state_ == State::kEpilogue) return true;
    buffer_.append(data, size);
    // Step sets progressed only on a state change, so the loop ends when the current state needs
    // more bytes.
    bool progressed = true;
    while (progressed) {
        progressed = false;
        if (!Step(progressed)) return false;
    }
    return true;
}

bool MultipartParser::Step(bool& progressed) {
    switch (state_) {
    case State::kPreamble: {
        const size_t at = buffer_.find(delimiter_);
        if (at == std::string::npos) {
            // All but the last delimiter_.size() - 1 bytes are discarded: with a 10-byte delimiter
            // and 25 buffered bytes, 16 go and 9 stay, enough to complete a delimiter split across
            // chunks.
            if (buffer_.size() >= delimiter_.size()) buffer_.erase(0, buffer_.size() - delimiter_.size() + 1);
            return true;
        }
        buffer_.erase(0, at + delimiter_.size());
        state_ = State::kAfterDelimiter;
        progressed = true;
        return true;
    }
    case State::kAfterDelimiter: {
        size_t i = 0;
        while (i < buffer_.size() && (buffer_[i] == ' ' || buffer_[i] == '\t')) ++i;
        // Blanks after the boundary are allowed, up to 256 of them.
        if (i > 256) return Fail("padding after a delimiter too long");
        // Two bytes past the padding are needed to tell the closing "--" from CRLF.
        if (buffer_.size() < i + 2) return true;
        if (buffer_.compare(i, 2, "--") == 0) {
            buffer_.clear();
            state_ = State::kEpilogue;
            return true;
        }
        if (buffer_.compare(i, 2, "\r\n") != 0) return Fail("delimiter not followed by a line end");
        buffer_.erase(0, i + 2);
        state_ = State::kHeaders;
        progressed = true;
        return true;
    }
    case State::kHeaders: {
        // A part without header fields starts straight with its blank line.
        size_t end = buffer_.compare(0, 2, "\r\n") == 0 ? 0 : buffer_.find("\r\n\r\n");
        // Until the blank line arrives, buffered header text may grow to kMaxHeaderBytes before
        // the part fails.
        if (end == std::string::npos) {
            if (buffer_.size() > kMaxHeaderBytes) return Fail("part header too long");
            return true;
        }
        if (end > kMaxHeaderBytes) return Fail("part header too long");
        const std::string block = end == 0 ? "" : buffer_.substr(0, end);
        // The blank line itself is erased and kept out of the block; a headerless part gives an
        // empty block.
        buffer_.erase(0, end == 0 ? 2 : end + 4);
        if (!ParseHeaders(block)) return false;
        state_ = State::kContent;
        progressed = true;
        return true;
    }
    case State::kContent: {
        const size_t at = buffer_.find(delimiter_);
        if (at == std::string::npos) {
            // Keep what could still be the start of a delimiter.
            const size_t keep = delimiter_.size() - 1;
            if (buffer_.size() > keep) {
                // Example: boundary "abc" makes a 7-byte delimiter, so 6 bytes stay back, and of
                // 20 buffered bytes 14 go to the sink.
                const size_t out = buffer_.size() - keep;
                if (!sink_.PartData(buffer_.data(), out)) return Fail("part content refused");
                buffer_.erase(0, out);
            }
            return true;
        }
        if (at > 0 && !sink_.PartData(buffer_.data(), at)) return Fail("part content refused");
        // A part is closed even when it carried no content.
        if (!sink_.EndPart()) return Fail("part refused");
        buffer_.erase(0, at + delimiter_.size());
        state_ = State::kAfterDelimiter;
        progressed = true;
        return true;
    }
    case State::kEpilogue: buffer_.clear(); return true;
    case State::kFailed: return false;
    }
    return false;
}

bool MultipartParser::ParseHeaders(const std::string& block) {
    PartHeaders h;
    // Splitting on LF and dropping a trailing CR accepts bare-LF lines too; blank lines are
    // skipped.
    for (const std::string& raw : Split(block, '\n')) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == ' ' || line[0] == '\t') {
            if (h.fields.empty()) return Fail("continuation line before any header field");
            h.fields.back().second += " " + Trim(line);
            continue;
        }
        const size_t colon = line.find(':');
        // A line with no colon, or starting with one, fails the whole body.
        if (colon == std::string::npos || colon == 0) return Fail("malformed part header line");
        h.fields.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
    }
    // Later fields overwrite earlier ones for Content-Type, name and filename; a part with no
    // Content-Disposition still goes on with an empty name.
    for (auto& [name, value] : h.fields) {
        const std::string key = FoldCase(name);
        if (key == "content-type") h.contentType = value;
        if (key != "content-disposition") continue;
        if (FoldCase(Trim(value.substr(0, value.find(';')))) != "form-data") return Fail("part is not form-data");
        for (auto& [pk, pv] : Parameters(value)) {
            if (pk == "name") h.name = pv;
            if (pk == "filename") {
                h.filename = pv;
                // hasFilename marks a filename parameter even when its value is empty.
                h.hasFilename = true;
            }
        }
    }
    // Counted before the sink decides, so a refused part counts too; parts_ only selects Finish's
    // message.
    ++parts_;
    if (!sink_.BeginPart(h)) return Fail("part refused");
    return true;
}

// Any state but the epilogue means the body stopped short; "no delimiter found" is used only while
// still in the preamble.
bool MultipartParser::Finish() {
    if (state_ == State::kFailed) return false;
    if (state_ != State::kEpilogue)
        return Fail(parts_ == 0 && state_ == State::kPreamble ? "no delimiter found"
                                                              : "body ends before its closing delimiter");
    return true;
}

}  // namespace Talvex::Sim

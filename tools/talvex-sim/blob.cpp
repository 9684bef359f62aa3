/*
 * Holds uploaded data in memory or in a temporary file, together with its size and SHA-256.
 * BlobWriter streams data into a Blob while hashing it, using a file under dir, or memory when dir
 * is empty. Finish hands the completed Blob over, and a Blob deletes its file when destroyed.
 */
#include "tools/talvex-sim/blob.h"

#include <stdlib.h>
#include <unistd.h>

namespace Talvex::Sim {

// Wraps an OpenSSL EVP digest context for the life of the object.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::Update(const char* data, size_t size) { EVP_DigestUpdate(ctx_, data, size); }

// Finalizes the digest and writes each byte as two lowercase hex digits; the context is finished
// afterwards, so call this once per hasher.
std::string Sha256::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string Sha256::Of(const std::string& data) {
    Sha256 h;
    h.Update(data.data(), data.size());
    return h.HexDigest();
}

Blob::~Blob() {
    if (!path_.empty()) unlink(path_.c_str());
}

std::string Blob::ReadPrefix(size_t max) const {
    if (path_.empty()) return memory_.substr(0, max);
    // Reads at most min(max, size_) bytes. A short read shrinks the result, and a file that cannot
    // be opened gives an empty string.
    std::string out(std::min<uint64_t>(max, size_), '\0');
    FILE* f = fopen(path_.c_str(), "rb");
    if (!f) return "";
    out.resize(fread(out.data(), 1, out.size(), f));
    fclose(f);
    return out;
}

bool Blob::WriteTo(const std::string& path) const {
    FILE* out = fopen(path.c_str(), "wb");
    if (!out) return false;
    bool ok = true;
    if (path_.empty()) {
        ok = fwrite(memory_.data(), 1, memory_.size(), out) == memory_.size();
    } else if (FILE* in = fopen(path_.c_str(), "rb")) {
        // Copies file-backed data in 1 MiB chunks and stops at the first short write; a failed
        // close also makes the result false.
        std::string buffer(1 << 20, '\0');
        size_t n;
        while (ok && (n = fread(buffer.data(), 1, buffer.size(), in)) > 0) ok = fwrite(buffer.data(), 1, n, out) == n;
        fclose(in);
    } else {
        ok = false;
    }
    return fclose(out) == 0 && ok;
}

BlobWriter::BlobWriter(const std::string& dir) : blob_(new Blob()) {
    if (dir.empty()) return;
    std::string path = dir + "/upload-XXXXXX";
    // mkstemp replaces the XXXXXX in place and creates the file, so afterwards path holds the real
    // file name.
    int fd = mkstemp(path.data());
    if (fd < 0) {
        ok_ = false;
        return;
    }
    file_ = fdopen(fd, "wb");
    if (!file_) {
        // If the stream cannot be opened, the descriptor is closed, the file is removed and the
        // writer stays failed.
        close(fd);
        unlink(path.c_str());
        ok_ = false;
        return;
    }
    blob_->path_ = path;
}

BlobWriter::~BlobWriter() {
    if (file_) fclose(file_);
}

bool BlobWriter::Write(const char* data, size_t size) {
    // After any failure, further writes are refused; the hash and size include every accepted
    // chunk.
    if (!ok_) return false;
    hash_.Update(data, size);
    size_ += size;
    if (file_) ok_ = fwrite(data, 1, size, file_) == size;
    else blob_->memory_.append(data, size);
    return ok_;
}

std::shared_ptr<Blob> BlobWriter::Finish() {
    if (file_) {
        // Closing flushes buffered data, so a failed close also fails the blob.
        ok_ = fclose(file_) == 0 && ok_;
        file_ = nullptr;
    }
    if (!ok_) return nullptr;
    // Size and digest are set only on success, just before the blob is handed over.
    blob_->size_ = size_;
    blob_->sha256_ = hash_.HexDigest();
    return std::move(blob_);
}

}  // namespace Talvex::Sim

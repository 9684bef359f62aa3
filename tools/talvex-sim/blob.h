#pragma once
// Bytes the server keeps (uploads, then stored messages): in memory, or in a
// file so that large uploads never sit in RAM whole.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace Talvex::Sim {

// Incremental SHA-256 over OpenSSL EVP.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const char* data, size_t size);
    std::string HexDigest();  // finishes the digest
    static std::string Of(const std::string& data);

private:
    EVP_MD_CTX* ctx_;
};

class Blob {
public:
    ~Blob();
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    uint64_t Size() const { return size_; }
    const std::string& Sha256Hex() const { return sha256_; }
    // At most max bytes from the start.
    std::string ReadPrefix(size_t max) const;
    bool WriteTo(const std::string& path) const;

private:
    friend class BlobWriter;
    Blob() = default;
    std::string memory_;
    std::string path_;  // deleted with the blob
    uint64_t size_ = 0;
    std::string sha256_;
};

// Streams bytes into a new blob, hashing them on the way.
class BlobWriter {
public:
    // dir empty: memory; otherwise a new file in dir.
    explicit BlobWriter(const std::string& dir);
    ~BlobWriter();
    bool ok() const { return ok_; }
    bool Write(const char* data, size_t size);
    uint64_t Size() const { return size_; }
    std::shared_ptr<Blob> Finish();  // null when a write failed

private:
    std::shared_ptr<Blob> blob_;
    FILE* file_ = nullptr;
    Sha256 hash_;
    uint64_t size_ = 0;
    bool ok_ = true;
};

}  // namespace Talvex::Sim

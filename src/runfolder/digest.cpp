/*
 * Turns bytes into lowercase SHA-256 hex through libcrypto, whether they come from a file on disk,
 * from memory, from an output as it is written or from an input as it is read. The local `Sha256`
 * does the hashing for all of these and remembers a failure, so callers may feed it unchecked and
 * learn the outcome from `hex()`. The two watch classes depend on call order: `restart()` before
 * `add()` and `take()`, and `opened()` before `read()` and `closed()`. Bytes told outside such a
 * span are dropped.
 */
#include "runfolder/digest.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace runfolder {
namespace {

constexpr std::size_t kHashBlock = std::size_t{1} << 16;  // bytes hashed per read

/// Starts libcrypto once, without the system's OpenSSL configuration: its
/// settings are for TLS and providers, and SHA-256 is the same with any of
/// them; reading and parsing it cost a millisecond of every run.
bool crypto_started() {
  // A function-local static is initialised once even with several threads, and a failed start is
  // remembered, not tried again.
  static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  return started;
}

/// One SHA-256 digest from libcrypto, fed block by block.
class Sha256 {
 public:
  // `context_` stays null when libcrypto did not start or gave no context; `unique_ptr` then skips
  // the deleter.
  Sha256() : context_(crypto_started() ? EVP_MD_CTX_new() : nullptr, EVP_MD_CTX_free) {
    ok_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
  }
  bool ok() const { return ok_; }
  bool add(const void* bytes, std::size_t n) {
    // A failure sticks: the short circuit keeps a null or failed context from being used again.
    ok_ = ok_ && EVP_DigestUpdate(context_.get(), bytes, n) == 1;
    return ok_;
  }
  /// The digest in lowercase hex; nothing when libcrypto failed.
  std::optional<std::string> hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising ends the context, so each `Sha256` gives its digest once and is then dropped by
    // its owner.
    if (!ok_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
      // The high half of the byte comes first: 0x3A becomes "3a".
      text.push_back(kHex[digest[i] >> 4]);
      text.push_back(kHex[digest[i] & 0xF]);
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context_;
  bool ok_ = false;
};

}  // namespace

std::optional<std::string> sha256_of(const std::string& path, std::string& why) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  // Closes the descriptor on each return below, the error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  // The open descriptor is examined, not the path, so the type checked is that of the very file
  // read below, even if the path is replaced meanwhile.
  if (::fstat(fd, &status) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    why = "not a regular file";
    return std::nullopt;
  }
  Sha256 digest;
  if (!digest.ok()) {
    why = "SHA-256 is not available from libcrypto";
    return std::nullopt;
  }
  std::vector<unsigned char> block(kHashBlock);
  for (;;) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before it gave any bytes; it is simply repeated.
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      return std::nullopt;
    }
    // No reason is set here: `hex()` gives nothing after a failed `add()`, and `why` is filled
    // below.
    if (!digest.add(block.data(), static_cast<std::size_t>(n))) break;
  }
  std::optional<std::string> hex = digest.hex();
  if (!hex) why = "the SHA-256 digest failed";
  return hex;
}

std::optional<std::string> sha256_of_bytes(std::string_view bytes) {
  Sha256 digest;
  digest.add(bytes.data(), bytes.size());
  return digest.hex();
}

// An empty `digest` means that no content has been started, which differs from content of zero
// bytes.
struct ContentDigest::State {
  std::optional<Sha256> digest;
};

ContentDigest::ContentDigest() : state_(std::make_unique<State>()) {}

ContentDigest::~ContentDigest() = default;

// Replaces a digest already under way, so bytes told before the latest restart do not count.
void ContentDigest::restart() { state_->digest.emplace(); }

void ContentDigest::add(std::string_view bytes) {
  if (state_->digest) state_->digest->add(bytes.data(), bytes.size());
}

std::optional<std::string> ContentDigest::take() {
  std::optional<std::string> hex = state_->digest ? state_->digest->hex() : std::nullopt;
  // Emptied even after a failure; a second `take()` without a restart gives nothing.
  state_->digest.reset();
  return hex;
}

struct InputReads::Reading {
  Sha256 digest;
};

InputReads::InputReads() = default;

InputReads::~InputReads() = default;

// Opening a path again drops its unfinished reading, while a digest already in `read_` stays until
// the new reading closes.
void InputReads::opened(const std::string& path) { reading_[path] = std::make_unique<Reading>(); }

void InputReads::read(const std::string& path, std::string_view bytes) {
  const auto it = reading_.find(path);
  if (it != reading_.end()) it->second->digest.add(bytes.data(), bytes.size());
}

void InputReads::closed(const std::string& path) {
  const auto it = reading_.find(path);
  if (it == reading_.end()) return;
  // A digest enters `read_` here alone, so a reading that is never closed leaves no digest of its
  // partial bytes.
  if (std::optional<std::string> hex = it->second->digest.hex()) read_[path] = std::move(*hex);
  reading_.erase(it);
}

std::optional<std::string> InputReads::digest(const std::string& path) const {
  const auto it = read_.find(path);
  if (it == read_.end()) return std::nullopt;
  return it->second;
}

}  // namespace runfolder

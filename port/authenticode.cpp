/*
 * Checks the Authenticode signature of a PE image. ReadLayout finds the checksum field, the
 * security directory entry and the certificate table. verifyAuthenticode decodes the
 * WIN_CERTIFICATE's PKCS#7 SignedData, and ParseIndirectData pulls out the expected image digest
 * and its algorithm with a bounded DER reader. ComputeImageDigest hashes the file without those
 * three regions. The digests must match before PKCS7_verify checks the signature over the
 * indirect-data content and VerifySignerChain hands the sole signer to checkCodeSigner.
 * ReadLayout's Verified only means the layout is usable.
 */
#include "port/authenticode.h"

#include "port/code_signing_chain.h"
#include "port/openssl_ptr.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace port {
namespace {

// A signature table larger than this is not a signature but an attack on our memory.
constexpr std::uint64_t kMaxCertificateTable = 8 * 1024 * 1024;
constexpr std::uint16_t kCertificateRevision2 = 0x0200;
constexpr std::uint16_t kCertificateTypePkcsSignedData = 2;
constexpr std::uint16_t kOptionalHeaderMagicPe32 = 0x10b;
constexpr std::uint16_t kOptionalHeaderMagicPe32Plus = 0x20b;
constexpr std::uint32_t kSecurityDirectoryIndex = 4;
// PE32+ drops BaseOfData but widens ImageBase to eight bytes, so CheckSum lands 64 bytes in for
// either format.
constexpr std::uint64_t kChecksumFieldOffset = 64; // inside the optional header, for both formats
constexpr std::uint64_t kDirectoryEntrySize = 8;
constexpr char kSpcIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";

using Pkcs7Ptr = OpenSslPtr<PKCS7, PKCS7_free>;
using BioPtr = OpenSslPtr<BIO, BIO_free_all>;
using DigestContextPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// sk_X509_free frees only the stack; the certificates returned by PKCS7_get0_signers stay owned by
// the PKCS7.
void FreeCertificateList(STACK_OF(X509) * certificates) {
    sk_X509_free(certificates);
}
using CertificateListPtr = OpenSslPtr<STACK_OF(X509), FreeCertificateList>;

class ReadOnlyFile {
public:
    // A failed open leaves fd_ negative, which isOpen reports and the destructor skips.
    explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    std::optional<std::uint64_t> size() const {
        struct stat status {};
        // Only a regular file has a meaningful st_size; a pipe or a folder yields nullopt and so
        // Unreadable.
        if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode))
            return std::nullopt;
        return static_cast<std::uint64_t>(status.st_size);
    }

    bool readAt(std::uint64_t offset, void* buffer, std::size_t length) const {
        auto* bytes = static_cast<unsigned char*>(buffer);
        while (length > 0) {
            // pread leaves the descriptor's offset alone, so reads at different offsets share no
            // seek state.
            const ssize_t got = ::pread(fd_, bytes, length, static_cast<off_t>(offset));
            // An interrupted read is retried and a short one continues; end of file before
            // `length` bytes returns false, so a partial buffer never counts as success.
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            bytes += got;
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

std::uint16_t Le16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t Le32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Where the parts that the image digest leaves out lie in the file.
struct ImageLayout {
    std::uint64_t fileSize = 0;
    std::uint64_t checksumOffset = 0;
    std::uint64_t securityEntryOffset = 0;
    std::uint64_t tableOffset = 0;
    std::uint64_t tableSize = 0;
};

AuthenticodeResult ReadLayout(const ReadOnlyFile& file, ImageLayout& layout) {
    std::array<unsigned char, 64> dosHeader{};
    if (layout.fileSize < dosHeader.size() || !file.readAt(0, dosHeader.data(), dosHeader.size()))
        return AuthenticodeResult::NotPortableImage;
    if (dosHeader[0] != 'M' || dosHeader[1] != 'Z')
        return AuthenticodeResult::NotPortableImage;

    // The PE signature and the file header; the optional header follows.
    const std::uint64_t peOffset = Le32(&dosHeader[0x3c]);
    // Holds the 4-byte signature and the 20-byte file header, whose SizeOfOptionalHeader sits at
    // byte 20. peOffset comes from a 32-bit field at 0x3c, so adding to it in 64 bits cannot
    // overflow.
    std::array<unsigned char, 24> peHeader{};
    if (peOffset + peHeader.size() > layout.fileSize ||
        !file.readAt(peOffset, peHeader.data(), peHeader.size()))
        return AuthenticodeResult::NotPortableImage;
    if (std::memcmp(peHeader.data(), "PE\0\0", 4) != 0)
        return AuthenticodeResult::NotPortableImage;
    const std::uint64_t optionalOffset = peOffset + peHeader.size();
    const std::uint16_t optionalSize = Le16(&peHeader[20]);
    // The 2-byte magic must be present, and the whole optional header must lie inside the file.
    if (optionalSize < 2 || optionalOffset + optionalSize > layout.fileSize)
        return AuthenticodeResult::NotPortableImage;
    std::vector<unsigned char> optional(optionalSize);
    if (!file.readAt(optionalOffset, optional.data(), optional.size()))
        return AuthenticodeResult::NotPortableImage;

    std::uint64_t directoryCountAt = 0;
    std::uint64_t directoriesAt = 0;
    // In PE32+ the directory count and array sit 16 bytes further in. Example: for PE32 the
    // security entry is at 96 + 4 * 8 = 128, so the optional header needs at least 136 bytes.
    switch (Le16(optional.data())) {
    case kOptionalHeaderMagicPe32:
        directoryCountAt = 92;
        directoriesAt = 96;
        break;
    case kOptionalHeaderMagicPe32Plus:
        directoryCountAt = 108;
        directoriesAt = 112;
        break;
    default:
        return AuthenticodeResult::NotPortableImage;
    }
    const std::uint64_t securityEntryAt = directoriesAt + kSecurityDirectoryIndex * kDirectoryEntrySize;
    if (securityEntryAt + kDirectoryEntrySize > optional.size())
        return AuthenticodeResult::NotPortableImage;
    // Five or fewer directories have no security entry at all, so the image counts as unsigned
    // rather than malformed.
    if (Le32(&optional[directoryCountAt]) <= kSecurityDirectoryIndex)
        return AuthenticodeResult::NotSigned;

    layout.checksumOffset = optionalOffset + kChecksumFieldOffset;
    layout.securityEntryOffset = optionalOffset + securityEntryAt;
    // The security directory holds a file offset, not a virtual address.
    layout.tableOffset = Le32(&optional[securityEntryAt]);
    layout.tableSize = Le32(&optional[securityEntryAt + 4]);
    if (layout.tableOffset == 0 || layout.tableSize == 0)
        return AuthenticodeResult::NotSigned;
    // The table must start after the security entry to keep the digest ranges ascending, and it
    // must lie within the file and under the cap. Example: an entry at 0x1A8 requires a table at
    // 0x1B0 or later.
    if (layout.tableOffset < layout.securityEntryOffset + kDirectoryEntrySize ||
        layout.tableOffset + layout.tableSize > layout.fileSize || layout.tableSize > kMaxCertificateTable)
        return AuthenticodeResult::MalformedSignature;
    return AuthenticodeResult::Verified;
}

// Hashes the file without its checksum field, its certificate-table entry and the table itself.
bool ComputeImageDigest(const ReadOnlyFile& file, const ImageLayout& layout, const EVP_MD* algorithm,
                        std::vector<unsigned char>& digest) {
    DigestContextPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1)
        return false;
    // The four stretches between the 4-byte checksum, the 8-byte entry and the table. ReadLayout
    // keeps them ordered, and a stretch whose begin is not below its end, such as after a table
    // ending the file, hashes nothing.
    const std::array<std::pair<std::uint64_t, std::uint64_t>, 4> ranges{{
        {0, layout.checksumOffset},
        {layout.checksumOffset + 4, layout.securityEntryOffset},
        {layout.securityEntryOffset + kDirectoryEntrySize, layout.tableOffset},
        {layout.tableOffset + layout.tableSize, layout.fileSize},
    }};
    // Fixed 64 KiB chunks bound memory for a file of any size.
    std::vector<unsigned char> buffer(64 * 1024);
    for (const auto& [begin, end] : ranges) {
        for (std::uint64_t offset = begin; offset < end;) {
            const std::size_t length =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - offset));
            if (!file.readAt(offset, buffer.data(), length) ||
                EVP_DigestUpdate(context.get(), buffer.data(), length) != 1)
                return false;
            offset += length;
        }
    }
    digest.resize(static_cast<std::size_t>(EVP_MD_get_size(algorithm)));
    unsigned int written = 0;
    // A digest shorter than the algorithm's size counts as failure.
    return EVP_DigestFinal_ex(context.get(), digest.data(), &written) == 1 && written == digest.size();
}

// One DER element: its tag, the whole element and its content.
struct DerElement {
    unsigned char tag = 0;
    const unsigned char* begin = nullptr;
    std::size_t size = 0;
    const unsigned char* content = nullptr;
    std::size_t contentSize = 0;
};

// Reads the elements of a DER encoding one after the other, never past its end.
class DerReader {
public:
    DerReader(const unsigned char* data, std::size_t size) : data_(data), left_(size) {}

    bool next(DerElement& element) {
        if (left_ < 2)
            return false;
        element.begin = data_;
        element.tag = data_[0];
        // Short form: a length byte below 0x80 is the content length itself.
        std::size_t length = data_[1];
        std::size_t header = 2;
        // Long form: for example 30 82 01 00 has two length bytes, giving length 256, header 4 and
        // size 260.
        if (length & 0x80) {
            const std::size_t lengthBytes = length & 0x7f;
            // A bare 0x80 (indefinite length) is rejected, as are more than four length bytes or
            // length bytes running past the data.
            if (lengthBytes == 0 || lengthBytes > 4 || left_ < header + lengthBytes)
                return false;
            length = 0;
            for (std::size_t i = 0; i < lengthBytes; ++i)
                length = (length << 8) | data_[header + i];
            header += lengthBytes;
        }
        // left_ is at least header here, so the subtraction cannot wrap; content longer than the
        // bytes left fails.
        if (length > left_ - header)
            return false;
        element.content = data_ + header;
        element.contentSize = length;
        element.size = header + length;
        // Steps to the next sibling; content is never entered, so callers open a new DerReader
        // over it.
        data_ += element.size;
        left_ -= element.size;
        return true;
    }

private:
    const unsigned char* data_;
    std::size_t left_;
};

constexpr unsigned char kDerSequence = 0x30;
constexpr unsigned char kDerObjectIdentifier = 0x06;
constexpr unsigned char kDerOctetString = 0x04;

// The parts of a SpcIndirectDataContent that the verification uses.
struct IndirectData {
    const unsigned char* signedContent = nullptr; // the content octets that the signature covers
    std::size_t signedContentSize = 0;
    const EVP_MD* digestAlgorithm = nullptr;
    std::vector<unsigned char> digest;
};

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
// DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }
bool ParseIndirectData(const PKCS7* signature, IndirectData& indirect) {
    const PKCS7* contents = signature->d.sign->contents;
    if (contents == nullptr || contents->type == nullptr)
        return false;
    // no_name 1 makes the text parse only as a numeric OID.
    ObjectPtr expectedType(OBJ_txt2obj(kSpcIndirectDataOid, 1));
    if (!expectedType || OBJ_cmp(contents->type, expectedType.get()) != 0)
        return false;
    // The sequence string holds the full DER of the SEQUENCE, tag and length included, which is
    // why an outer reader unwraps it first.
    const ASN1_TYPE* value = contents->d.other;
    if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr)
        return false;

    DerReader outer(value->value.sequence->data, static_cast<std::size_t>(value->value.sequence->length));
    DerElement content;
    if (!outer.next(content) || content.tag != kDerSequence)
        return false;
    // The signature covers these content octets without the SEQUENCE header; they point into the
    // PKCS7 and live only as long as it does.
    indirect.signedContent = content.content;
    indirect.signedContentSize = content.contentSize;

    DerReader fields(content.content, content.contentSize);
    DerElement data;
    DerElement digestInfo;
    // The data field is only checked to be a SEQUENCE; nothing inside it is examined.
    if (!fields.next(data) || data.tag != kDerSequence || !fields.next(digestInfo) ||
        digestInfo.tag != kDerSequence)
        return false;
    DerReader digestFields(digestInfo.content, digestInfo.contentSize);
    DerElement algorithmIdentifier;
    DerElement digest;
    // Any parameters after the algorithm OID are not read.
    if (!digestFields.next(algorithmIdentifier) || algorithmIdentifier.tag != kDerSequence ||
        !digestFields.next(digest) || digest.tag != kDerOctetString)
        return false;
    DerReader algorithmFields(algorithmIdentifier.content, algorithmIdentifier.contentSize);
    DerElement algorithm;
    if (!algorithmFields.next(algorithm) || algorithm.tag != kDerObjectIdentifier)
        return false;
    // d2i_ASN1_OBJECT needs the whole element with its tag, hence begin and size rather than
    // content.
    const unsigned char* encoded = algorithm.begin;
    ObjectPtr algorithmObject(d2i_ASN1_OBJECT(nullptr, &encoded, static_cast<long>(algorithm.size)));
    if (!algorithmObject)
        return false;
    // A digest OpenSSL does not know ends the parse, which the caller reports as
    // MalformedSignature.
    indirect.digestAlgorithm = EVP_get_digestbyobj(algorithmObject.get());
    if (indirect.digestAlgorithm == nullptr)
        return false;
    indirect.digest.assign(digest.content, digest.content + digest.contentSize);
    return true;
}

AuthenticodeResult VerifySignerChain(PKCS7* signature, const std::string& trustedRootsFile) {
    CertificateListPtr signers(PKCS7_get0_signers(signature, nullptr, 0));
    // Exactly one signer is required; none or several count as malformed.
    if (!signers || sk_X509_num(signers.get()) != 1)
        return AuthenticodeResult::MalformedSignature;
    // checkCodeSigner gets the signer, the certificates carried in the SignedData and the roots
    // file.
    switch (checkCodeSigner(sk_X509_value(signers.get(), 0), signature->d.sign->cert, trustedRootsFile)) {
    case CodeSignerTrust::Trusted:
        return AuthenticodeResult::Verified;
    case CodeSignerTrust::NoTrustedRoots:
        return AuthenticodeResult::NoTrustedRoots;
    case CodeSignerTrust::Untrusted:
        break;
    }
    return AuthenticodeResult::Untrusted;
}

} // namespace

AuthenticodeResult verifyAuthenticode(const std::string& path, const std::string& trustedRootsFile) {
    ReadOnlyFile file(path);
    if (!file.isOpen())
        return AuthenticodeResult::Unreadable;
    const std::optional<std::uint64_t> fileSize = file.size();
    if (!fileSize)
        return AuthenticodeResult::Unreadable;
    ImageLayout layout;
    layout.fileSize = *fileSize;
    if (const AuthenticodeResult result = ReadLayout(file, layout); result != AuthenticodeResult::Verified)
        return result;

    // WIN_CERTIFICATE: length, revision, type, then the PKCS#7 SignedData.
    std::vector<unsigned char> table(static_cast<std::size_t>(layout.tableSize));
    // The whole table is read; ReadLayout capped it at kMaxCertificateTable.
    if (!file.readAt(layout.tableOffset, table.data(), table.size()))
        return AuthenticodeResult::Unreadable;
    if (table.size() < 8)
        return AuthenticodeResult::MalformedSignature;
    const std::uint32_t certificateLength = Le32(table.data());
    // dwLength includes the 8-byte header, so it must exceed 8 and fit in the table; bytes beyond
    // it are ignored. Example: dwLength 0xFF8 leaves 0xFF0 bytes of DER after the header.
    if (certificateLength <= 8 || certificateLength > table.size() ||
        Le16(&table[4]) != kCertificateRevision2 || Le16(&table[6]) != kCertificateTypePkcsSignedData)
        return AuthenticodeResult::MalformedSignature;
    const unsigned char* encoded = table.data() + 8;
    // Decoding is limited to dwLength, so it cannot run into the bytes past it.
    Pkcs7Ptr signature(d2i_PKCS7(nullptr, &encoded, static_cast<long>(certificateLength - 8)));
    if (!signature || !PKCS7_type_is_signed(signature.get()))
        return AuthenticodeResult::MalformedSignature;

    IndirectData indirect;
    if (!ParseIndirectData(signature.get(), indirect))
        return AuthenticodeResult::MalformedSignature;
    std::vector<unsigned char> imageDigest;
    // A failure to hash is reported as a read failure.
    if (!ComputeImageDigest(file, layout, indirect.digestAlgorithm, imageDigest))
        return AuthenticodeResult::Unreadable;
    // A mismatch is reported before the signature is checked at all.
    if (imageDigest != indirect.digest)
        return AuthenticodeResult::DigestMismatch;

    // The signature covers the content octets of the SpcIndirectDataContent; the chain is checked below
    // with the code-signing purpose, which the S/MIME verification does not know. The content is read
    // through a buffering filter: handed a memory BIO itself, PKCS7_verify reads from a copy of its own,
    // which it loses when the signed data name a digest it does not know.
    BioPtr content(BIO_new_mem_buf(indirect.signedContent, static_cast<int>(indirect.signedContentSize)));
    // When either BIO cannot be made the result is BadSignature, and a content BIO already made is
    // still freed by its own holder.
    BioPtr signedContent(content ? BIO_new(BIO_f_buffer()) : nullptr);
    if (!signedContent)
        return AuthenticodeResult::BadSignature;
    // Ownership moves only after both BIOs exist; BIO_free_all on signedContent then frees the
    // whole chain.
    BIO_push(signedContent.get(), content.release());
    // Clearing the queue means any OpenSSL errors left afterwards come from this verification.
    ERR_clear_error();
    // PKCS7_NOVERIFY skips OpenSSL's own chain check and leaves the chain to VerifySignerChain.
    if (PKCS7_verify(signature.get(), nullptr, nullptr, signedContent.get(), nullptr, PKCS7_NOVERIFY) != 1)
        return AuthenticodeResult::BadSignature;
    return VerifySignerChain(signature.get(), trustedRootsFile);
}

} // namespace port

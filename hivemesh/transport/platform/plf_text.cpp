#include "hivemesh/transport/platform/plf_text.h"

#include "port/mutex.h"
#include "port/process_lifetime.h"
#include "port/utf8.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <optional>
#include <vector>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char kDefaultCharacter = '?';
// UTF-32 in this machine's byte order, as iconv names it.
constexpr char kCodePoints[] = "WCHAR_T";
static_assert(sizeof(wchar_t) == sizeof(char32_t));

struct CodeSetOverride {
    port::Mutex lock;
    std::string name GUARDED_BY(lock);
};

CodeSetOverride& Override() {
    static port::ProcessLifetime<CodeSetOverride> state;
    return *state;
}

std::string LocaleCodeSet() {
    const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) {
        return "UTF-8";
    }
    std::string name = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    // The C and POSIX locales name no user's character set: the library's own strings are UTF-8.
    return name.empty() || name == "ANSI_X3.4-1968" ? "UTF-8" : name;
}

// Owns one iconv conversion.
class Converter {
public:
    Converter(const char* to, const char* from) : m_handle(iconv_open(to, from)) {}
    ~Converter() {
        if (Valid()) {
            iconv_close(m_handle);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Valid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }

    // Converts what it can of [in, in + inLeft) into `out`; stops at the first byte sequence it cannot
    // convert, leaving `in` and `inLeft` there.
    void Step(const char*& in, std::size_t& inLeft, std::string& out) {
        char buffer[256];
        while (inLeft > 0) {
            char* next = buffer;
            std::size_t room = sizeof buffer;
            const std::size_t result = iconv(m_handle, const_cast<char**>(&in), &inLeft, &next, &room);
            out.append(buffer, static_cast<std::size_t>(next - buffer));
            if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
                return;
            }
        }
    }

private:
    iconv_t m_handle;
};

// The length of the sequence that a lead byte starts; 0 for a byte that starts none.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    return lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
}

// The character of the sequence of `count` bytes at `bytes`, or nothing for an invalid one (a missing
// continuation byte, an over-long form, a surrogate, a value past U+10FFFF).
std::optional<char32_t> DecodeSequence(const unsigned char* bytes, std::size_t count) {
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t value = count == 1 ? bytes[0] : bytes[0] & (0x7Fu >> count);
    for (std::size_t i = 1; i < count; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    if (value < kSmallest[count] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return value;
}

// The characters of a UTF-8 text; each invalid or cut-off sequence becomes U+FFFD and the decoding goes on
// with the byte after its lead byte.
std::u32string DecodeUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::u32string decoded;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t count = SequenceLength(bytes[i]);
        const std::optional<char32_t> c =
            count != 0 && i + count <= text.size() ? DecodeSequence(bytes + i, count) : std::nullopt;
        decoded += c.value_or(kReplacement);
        i += c ? count : 1;
    }
    return decoded;
}

std::string EncodeUtf8(const std::u32string& text) {
    std::string encoded;
    for (const char32_t c : text) {
        port::appendUtf8(encoded, c);
    }
    return encoded;
}

// The characters in the code set; each one it cannot hold becomes the default character.
std::string ToCodeSet(const std::u32string& text, const std::string& codeSet) {
    Converter converter(codeSet.c_str(), kCodePoints);
    if (!converter.Valid()) {
        return std::string(text.size(), kDefaultCharacter);
    }
    std::string out;
    for (const char32_t c : text) {
        const char* in = reinterpret_cast<const char*>(&c);
        std::size_t left = sizeof c;
        converter.Step(in, left, out);
        if (left != 0) {
            out += kDefaultCharacter;
        }
    }
    return out;
}

// The characters of a text in the code set; each byte it cannot read becomes U+FFFD.
std::u32string FromCodeSet(const std::string& text, const std::string& codeSet) {
    Converter converter(kCodePoints, codeSet.c_str());
    if (!converter.Valid()) {
        return std::u32string(text.size(), kReplacement);
    }
    std::string raw;
    const char* in = text.data();
    std::size_t left = text.size();
    std::u32string decoded;
    while (left > 0) {
        raw.clear();
        converter.Step(in, left, raw);
        for (std::size_t i = 0; i + sizeof(char32_t) <= raw.size(); i += sizeof(char32_t)) {
            char32_t c = 0;
            std::memcpy(&c, raw.data() + i, sizeof c);
            decoded += c;
        }
        if (left > 0) {
            decoded += kReplacement;
            ++in;
            --left;
        }
    }
    return decoded;
}

} // namespace

std::string plf_GetAnsiCodeSet() {
    CodeSetOverride& state = Override();
    port::MutexLock lock(state.lock);
    return state.name.empty() ? LocaleCodeSet() : state.name;
}

void plf_SetAnsiCodeSetForTesting(const std::string& codeSet) {
    CodeSetOverride& state = Override();
    port::MutexLock lock(state.lock);
    state.name = codeSet;
}

tzResult plf_UTF8ToANSI(const tzCString& input, tzCString& output) {
    output = ToCodeSet(DecodeUtf8(input.GetBuffer()), plf_GetAnsiCodeSet()).c_str();
    return PLF_S_OK;
}

tzResult plf_ANSIToUTF8(const tzCString& input, tzCString& output) {
    output = EncodeUtf8(FromCodeSet(input.GetBuffer(), plf_GetAnsiCodeSet())).c_str();
    return PLF_S_OK;
}

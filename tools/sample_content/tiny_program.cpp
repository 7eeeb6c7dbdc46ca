#include "tools/sample_content/tiny_program.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace sample_content {

namespace {

void Put16(std::vector<unsigned char>& image, std::size_t at, std::uint16_t value) {
    image[at] = static_cast<unsigned char>(value);
    image[at + 1] = static_cast<unsigned char>(value >> 8);
}

void Put32(std::vector<unsigned char>& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        image[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

std::vector<unsigned char> tinyProgramImage() {
    constexpr std::size_t kPeOffset = 0x40;
    constexpr std::size_t kOptional = kPeOffset + 24;
    constexpr std::size_t kSections = kOptional + 0xe0;
    std::vector<unsigned char> image(0x400, 0);
    image[0] = 'M';
    image[1] = 'Z';
    Put32(image, 0x3c, kPeOffset);
    image[kPeOffset] = 'P';
    image[kPeOffset + 1] = 'E';
    Put16(image, kPeOffset + 4, 0x14c);   // i386
    Put16(image, kPeOffset + 6, 1);       // one section
    Put16(image, kPeOffset + 20, 0xe0);   // optional header size
    Put16(image, kPeOffset + 22, 0x102);  // executable, 32-bit
    Put16(image, kOptional, 0x10b);       // PE32
    Put32(image, kOptional + 4, 0x200);   // size of code
    Put32(image, kOptional + 16, 0x1000); // entry point
    Put32(image, kOptional + 20, 0x1000); // base of code
    Put32(image, kOptional + 28, 0x400000);
    Put32(image, kOptional + 32, 0x1000); // section alignment
    Put32(image, kOptional + 36, 0x200);  // file alignment
    Put16(image, kOptional + 40, 4);      // operating system version
    Put16(image, kOptional + 48, 4);      // subsystem version
    Put32(image, kOptional + 56, 0x2000); // size of image
    Put32(image, kOptional + 60, 0x200);  // size of headers
    Put16(image, kOptional + 68, 2);      // GUI subsystem
    Put32(image, kOptional + 72, 0x100000);
    Put32(image, kOptional + 76, 0x1000);
    Put32(image, kOptional + 80, 0x100000);
    Put32(image, kOptional + 84, 0x1000);
    Put32(image, kOptional + 92, 16); // data directories
    const char name[] = ".text";
    std::copy(name, name + 5, image.begin() + kSections);
    Put32(image, kSections + 8, 0x10);
    Put32(image, kSections + 12, 0x1000);
    Put32(image, kSections + 16, 0x200);
    Put32(image, kSections + 20, 0x200);
    Put32(image, kSections + 36, 0x60000020);              // code, execute, read
    const unsigned char code[] = {0x31, 0xc0, 0x40, 0xc3}; // xor eax, eax; inc eax; ret
    std::copy(std::begin(code), std::end(code), image.begin() + 0x200);
    return image;
}

} // namespace sample_content

// Wraps one PNG picture into an .ico file (a single PNG-compressed entry),
// so program icons can be drawn as SVG like every other picture.
#include "system/byteorder.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Appends v in little-endian order, the order of every multi-byte field in the icon header; put32
// below does the same with four bytes.
void put16(std::vector<unsigned char>& out, uint16_t v)
{
    out.resize(out.size() + 2);
    byteorder::putLe16(out.data() + out.size() - 2, v);
}

void put32(std::vector<unsigned char>& out, uint32_t v)
{
    out.resize(out.size() + 4);
    byteorder::putLe32(out.data() + out.size() - 4, v);
}

}  // namespace

// Exit codes: 2 for wrong usage, 1 for an unusable picture or a failed write, 0 on success.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: png2ico <in.png> <out.ico>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<unsigned char> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // An input that cannot be opened reads as zero bytes and is reported here as not a PNG
    // picture. 24 bytes reach the end of the IHDR width and height.
    if (png.size() < 24 || !std::equal(kSig, kSig + 8, png.begin())) {
        std::fprintf(stderr, "png2ico: %s is not a PNG picture\n", argv[1]);
        return 1;
    }
    // Width and height sit big-endian at offsets 16 and 20, after the 8-byte signature and the
    // IHDR chunk's length and type.
    uint32_t w = byteorder::getBe32(png.data() + 16), h = byteorder::getBe32(png.data() + 20);
    if (w == 0 || h == 0 || w > 256 || h > 256) {
        std::fprintf(stderr, "png2ico: %s must be 1 to 256 pixels wide and high\n", argv[1]);
        return 1;
    }
    std::vector<unsigned char> ico;
    put16(ico, 0);                    // reserved
    put16(ico, 1);                    // icon
    put16(ico, 1);                    // one entry
    ico.push_back(w == 256 ? 0 : w);  // 0 stands for 256
    ico.push_back(h == 256 ? 0 : h);
    ico.push_back(0);  // no palette
    ico.push_back(0);
    put16(ico, 1);   // planes
    put16(ico, 32);  // bits per pixel
    // The embedded picture's size, then its offset: 6 header bytes plus one 16-byte entry, so 22.
    put32(ico, uint32_t(png.size()));
    put32(ico, 6 + 16);
    ico.insert(ico.end(), png.begin(), png.end());
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ico.data()), std::streamsize(ico.size()));
    // The stream's state covers both a failed open and a failed write.
    return out ? 0 : 1;
}

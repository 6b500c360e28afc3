/*
 * Builds, once, a table of how many terminal cells each Unicode code point takes, from ICU's
 * character properties, and serves lookups from it. The constructor first fills a flat array of
 * one width byte per code point in passes where a later pass overwrites an earlier one. The passes
 * run in order: East Asian Wide and Fullwidth get 2, then emoji presentation gets 2, then marks
 * and format characters get 0, then a few fixed code points are set. It then splits the array into
 * 256-entry blocks and stores each distinct block once, with a per-block index pointing at it.
 * charWidthTable() exposes the finished vectors as the raw pointers that CharWidthTable::width()
 * reads.
 */
#include "lib/terminal/char_width.h"

#include <unicode/uchar.h>
#include <unicode/ucpmap.h>
#include <unicode/uset.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

constexpr char32_t kCodePoints = 0x110000;
constexpr int kBlockBits = 8;
constexpr int kBlockSize = 1 << kBlockBits;
// 0x110000 >> 8 gives 0x1100, that is 4352 blocks of 256 code points each.
constexpr int kBlocks = kCodePoints >> kBlockBits;

// Two-stage table: the block of every 256 code points, and the distinct blocks.
struct WidthTable {
    std::vector<uint16_t> blockOf;
    std::vector<uint8_t> blocks;

    WidthTable() {
        // Starts every code point at width 1, so any code point no pass touches, including
        // unassigned ones, stays 1.
        std::vector<uint8_t> flat(kCodePoints, 1);
        UErrorCode status = U_ZERO_ERROR;

        // Walks the map range by range; ucpmap_getRange returns the last code point of the run
        // sharing one value, or a negative number past the end. A widthOf result of -1 leaves the
        // run as the earlier passes set it.
        auto fillRanges = [&](const UCPMap *map, auto &&widthOf) {
            UChar32 start = 0;
            uint32_t value = 0;
            while (start < UChar32(kCodePoints)) {
                UChar32 end = ucpmap_getRange(map, start, UCPMAP_RANGE_NORMAL, 0, nullptr, nullptr, &value);
                if (end < 0) {
                    break;
                }
                int width = widthOf(value);
                if (width >= 0) {
                    std::memset(flat.data() + start, width, size_t(end - start + 1));
                }
                start = end + 1;
            }
        };

        if (const UCPMap *eaw = u_getIntPropertyMap(UCHAR_EAST_ASIAN_WIDTH, &status); U_SUCCESS(status)) {
            fillRanges(eaw, [](uint32_t v) { return (v == U_EA_WIDE || v == U_EA_FULLWIDTH) ? 2 : -1; });
        }
        // A failed ICU call leaves its error in `status`, and ICU calls do nothing when given a
        // failure status, so the status is reset before each lookup.
        status = U_ZERO_ERROR;
        if (const USet *emoji = u_getBinaryPropertySet(UCHAR_EMOJI_PRESENTATION, &status); U_SUCCESS(status)) {
            int32_t items = uset_getItemCount(emoji);
            for (int32_t i = 0; i < items; ++i) {
                UChar32 start = 0;
                UChar32 end = 0;
                UErrorCode itemStatus = U_ZERO_ERROR;
                // uset_getItem returns 0 for a range item and the string length for a string item,
                // so only ranges are written.
                if (uset_getItem(emoji, i, &start, &end, nullptr, 0, &itemStatus) == 0 && start >= 0) {
                    std::memset(flat.data() + start, 2, size_t(end - start + 1));
                }
            }
        }
        status = U_ZERO_ERROR;
        // This pass runs after both wide passes, so a mark or format character ends at 0 even
        // where an earlier pass set 2.
        if (const UCPMap *gc = u_getIntPropertyMap(UCHAR_GENERAL_CATEGORY, &status); U_SUCCESS(status)) {
            fillRanges(gc, [](uint32_t v) {
                return (v == U_NON_SPACING_MARK || v == U_ENCLOSING_MARK || v == U_FORMAT_CHAR) ? 0 : -1;
            });
        }
        // The general-category pass set this format character to 0, so it is set back here.
        flat[0x00AD] = 1;  // the soft hyphen is shown
        std::memset(flat.data() + 0x1160, 0, 0x11FF - 0x1160 + 1);  // Hangul medial vowels, final consonants
        flat[0x200B] = 0;  // zero width space

        blockOf.resize(kBlocks);
        // The keys are views into `flat`, which lives until the constructor ends, so they stay
        // valid while the map is used.
        std::unordered_map<std::string_view, uint16_t> seen;
        std::vector<int> firstOf;  // block number in `flat` of each distinct block
        for (int b = 0; b < kBlocks; ++b) {
            std::string_view block(reinterpret_cast<const char *>(flat.data()) + size_t(b) * kBlockSize, kBlockSize);
            // A block with the same 256 bytes as an earlier one gets that block's index. For
            // example, if blocks 0 and 5 match, blockOf[5] is 0 and block 5 adds nothing.
            auto [it, inserted] = seen.try_emplace(block, uint16_t(firstOf.size()));
            if (inserted) {
                firstOf.push_back(b);
            }
            blockOf[size_t(b)] = it->second;
        }
        // Distinct block k sits at blocks[k * 256 .. k * 256 + 255], which is the offset width()
        // builds from blockOf and the low byte.
        blocks.resize(firstOf.size() * kBlockSize);
        for (size_t k = 0; k < firstOf.size(); ++k) {
            std::memcpy(blocks.data() + k * kBlockSize, flat.data() + size_t(firstOf[k]) * kBlockSize, kBlockSize);
        }
    }
};

const WidthTable &table() {
    // A function-local static is built on the first call only, and C++ makes that first
    // construction thread-safe.
    static const WidthTable instance;
    return instance;
}

} // namespace

const CharWidthTable &charWidthTable() {
    // The view holds pointers into the static table's vectors, which live until the program ends.
    static const CharWidthTable view{table().blockOf.data(), table().blocks.data()};
    return view;
}

int charWidthLookup(char32_t cp) {
    return charWidthTable().width(cp);
}

// The .zel.type section of the built library, read from the file itself: the full names of
// every type of the catalogue's list, each NUL-terminated, on a 32-byte boundary and zero-padded,
// the engine's source first, each source's names in the reverse of its registration order.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "introspection/CatalogueTypes.h"

namespace {

// The bytes of the section called `name` of a 64-bit ELF file; empty when there is none.
std::vector<char> elfSection(std::string const& path, std::string const& name) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> const file((std::istreambuf_iterator<char>(in)), {});
  if (file.size() < sizeof(Elf64_Ehdr) || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0 ||
      file[EI_CLASS] != ELFCLASS64) {
    ADD_FAILURE() << path << " is not a 64-bit ELF file";
    return {};
  }
  Elf64_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  auto const section = [&](std::size_t i) {
    Elf64_Shdr s;
    std::memcpy(&s, file.data() + header.e_shoff + i * header.e_shentsize, sizeof s);
    return s;
  };
  Elf64_Shdr const names = section(header.e_shstrndx);
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    Elf64_Shdr const s = section(i);
    if (name == file.data() + names.sh_offset + s.sh_name) {
      return std::vector<char>(file.begin() + s.sh_offset, file.begin() + s.sh_offset + s.sh_size);
    }
  }
  return {};
}

TEST(TypeSection, HoldsEveryListedNamePaddedTo32BytesInSectionOrder) {
  std::vector<char> expected;
  for (Hardware::Sand::CatalogueSourceTypes const& source : Hardware::Sand::kCatalogueSources) {
    for (auto name = source.types.rbegin(); name != source.types.rend(); ++name) {
      std::string const full = *name;
      expected.insert(expected.end(), full.begin(), full.end());
      expected.push_back('\0');
      expected.resize((expected.size() + 31) / 32 * 32, '\0');
    }
  }
  std::vector<char> const section = elfSection(CMICDMA_LIBRARY_PATH, ".zel.type");
  ASSERT_FALSE(section.empty()) << "no .zel.type section in " << CMICDMA_LIBRARY_PATH;
  EXPECT_EQ(std::string(section.begin(), section.end()),
            std::string(expected.begin(), expected.end()));
}

}  // namespace

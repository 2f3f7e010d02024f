#include "os/build_identity.h"

#if __has_include(<link.h>)
#include <elf.h>
#include <link.h>

#include <cstdint>
#include <cstring>
#endif

namespace mapscan {

#if __has_include(<link.h>) && defined(NT_GNU_BUILD_ID)

namespace {

constexpr std::size_t aligned(std::size_t n) {
  return (n + 3) & ~std::size_t{3};
}

// The build ID among the notes of `size` bytes at `at`, as hex.
std::string build_id_in(const unsigned char* at, std::size_t size) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t k = 0;
  while (size - k >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) n;
    std::memcpy(&n, at + k, sizeof n);
    k += sizeof n;
    const std::size_t name = aligned(n.n_namesz), desc = aligned(n.n_descsz);
    if (name > size - k || desc > size - k - name) break;
    if (n.n_type == NT_GNU_BUILD_ID && n.n_namesz == 4 &&
        std::memcmp(at + k, "GNU", 4) == 0 && n.n_descsz > 0) {
      std::string out;
      for (std::size_t i = 0; i < n.n_descsz; ++i) {
        const unsigned char b = at[k + name + i];
        out += hex[b >> 4];
        out += hex[b & 15];
      }
      return out;
    }
    k += name + desc;
  }
  return {};
}

int of_program(struct dl_phdr_info* info, std::size_t, void* out) {
  std::string& id = *static_cast<std::string*>(out);
  for (ElfW(Half) k = 0; k < info->dlpi_phnum && id.empty(); ++k) {
    const ElfW(Phdr)& p = info->dlpi_phdr[k];
    if (p.p_type != PT_NOTE) continue;
    // The loader gives where the program lies as a number.
    const auto* at = reinterpret_cast<const unsigned char*>(  // NOLINT
        info->dlpi_addr + p.p_vaddr);
    id = build_id_in(at, p.p_memsz);
  }
  return 1;  // the program itself comes first; the rest are libraries
}

}  // namespace

std::string build_identity() {
  std::string id;
  ::dl_iterate_phdr(&of_program, &id);
  return id;
}

#else

std::string build_identity() { return {}; }

#endif

}  // namespace mapscan

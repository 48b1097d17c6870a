#pragma once
// The strict structural judgement of a PDF (qpdf), kept in its own translation unit: qpdf's
// headers do not compile as C++20 with clang, so this unit alone may be built as C++17 there.
// Nothing here may need more than C++17.

#include <cstddef>

namespace kivanto::tokyometro::detail {

enum class PdfStructure {
  sound,     // parsed without repair or warning; every object and stream read once
  password,  // encrypted and the empty password does not open it
  unsafe,    // anything else: damage, a repair that would be needed, too much decoded data
};

PdfStructure judge_pdf_structure(const char* data, std::size_t size);

}  // namespace kivanto::tokyometro::detail

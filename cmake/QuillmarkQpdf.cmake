# quillmark_qpdf_sources(<files...>)
#
# qpdf 11's JSON.hh declares members of type std::vector<JSON> in classes nested inside JSON,
# with defaulted virtual destructors. Under C++20 the vector's destructor is constexpr, and
# clang (14, Debian 12's) instantiates it while JSON is still incomplete, so the header does not
# compile. The few files that include qpdf keep to C++17 and compile as such with clang; they
# include no header of ours that needs C++20. Every other file, and every file with gcc, is
# C++20.
function(quillmark_qpdf_sources)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set_source_files_properties(${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      PROPERTIES COMPILE_OPTIONS "-std=c++17")
  endif()
endfunction()

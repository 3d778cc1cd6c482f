# A dependency provider that makes configuring fail as soon as find_package() looks for one of
# the packages only the developer mode needs: GoogleTest, Google Benchmark, CLI11,
# nlohmann-json. Given as CMAKE_PROJECT_TOP_LEVEL_INCLUDES (the `library` preset,
# tools/consumer-test), it proves that a build without the developer mode needs only a compiler.
# Every other find_package() goes on as usual.
macro(cmicdma_no_developer_packages method package)
  if("${package}" MATCHES "^(GTest|GMock|benchmark|CLI11|nlohmann_json)$")
    message(FATAL_ERROR
      "find_package(${package}) was reached: a build without the developer mode needs only a compiler")
  endif()
endmacro()
cmake_language(SET_DEPENDENCY_PROVIDER cmicdma_no_developer_packages
  SUPPORTED_METHODS FIND_PACKAGE)

// The members of std::string that the C++ library declares extern and keeps
// in libstdc++.so, which a DOS program cannot load: instantiated here, and
// the link keeps only those that are used.
#include <string>

template class std::basic_string<char>;

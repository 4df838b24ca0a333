// A C++ program that does nothing but load its runtime, linked as quendral
// is: what a small run costs before its first line of code.
#include <string>

int main(int argc, char**) { return std::string(static_cast<std::size_t>(argc), 'x').empty(); }

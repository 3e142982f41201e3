/*
 * Prints a notice to stderr and returns 1, which callers read as failure.
 */
#include <cstdio>

int main() {
    std::fprintf(stderr, "orvane-client: not built yet\n");
    return 1;
}

#include <cstdio>

int main() {
    std::fprintf(stderr, "orvane-filldb: not built yet\n");
    return 1;
}

#include <cstdio>

int main() {
    std::fprintf(stderr, "orvane-server: not built yet\n");
    return 1;
}

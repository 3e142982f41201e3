// orvane-client ADDR gui: mirrors the server's database and shows it in a window.
#include "app/client_startup.hpp"

int main(int argc, char** argv) {
    return orvane::client::client_main(argc, argv);
}

// ua-client: talks to an OPC UA server and prints its answers (see cli.h).
#include <iostream>

#include "cli.h"

int main(int argc, char** argv) {
    return uaclient::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}

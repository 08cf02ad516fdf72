// The desktop application `tessaloom`.
#include "gtk/app.hpp"

int main(int argc, char** argv) {
    return tessaloom::gtk::main(argc, argv);
}

#include "gtk/app.hpp"

namespace tessaloom::gtk {

int main(int, char**) {
    return 1;
}

}  // namespace tessaloom::gtk

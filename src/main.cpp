#include "ui/widgets/app/app.h"

int main(int argc, char **argv)
{
    return formulaclip::runApp(argc, argv);
}

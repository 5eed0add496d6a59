// Process entry: kept thin; the entry logic lives in the engine library.
int main(int argc, char** argv)
{
    (void)argc;
    (void)argv;
    return 0;
}

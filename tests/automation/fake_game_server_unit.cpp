// The shared loopback fake server, built into this test program.
#include "../support/fake_game_server.cpp"

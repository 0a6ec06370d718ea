// Links every object of the streaming engine with nothing but the engine's
// own dependencies: a reference from the engine into the player or the
// shell leaves a symbol undefined and fails the build.
int main()
{
	return 0;
}

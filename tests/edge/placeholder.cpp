// Placeholder so the test edge library exists before its first real source file.

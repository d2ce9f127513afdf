// Placeholder so the edge library exists before its first real source file.

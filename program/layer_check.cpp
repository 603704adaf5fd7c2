// Linked with the whole of one layer's library and only the layers below it: a call into a layer
// above (or a library the layer does not name) leaves a symbol undefined and fails the link.
int main() {
    return 0;
}

package qdtest;

/**
 * Loads the bridge for the tests' embedded VM. System.load called from C++
 * through JNI would bind the library to another class loader than the one
 * of Jni_Velora, and its natives would stay unresolved; called from here it
 * binds to the application class loader, which also holds qdDataSDK.jar.
 */
public final class BridgeLoader {
    private BridgeLoader() {}

    public static void load(String path) {
        System.load(path);
    }
}

// TarnExample: a Java program through qdDataSDK.jar and libqdDataSDK.so.
//
//   javac -cp PREFIX/share/java/qdDataSDK.jar -d classes TarnExample.java
//   java -cp PREFIX/share/java/qdDataSDK.jar:classes -Djava.library.path=PREFIX/lib \
//       TarnExample CC_IP CC_PORT USER PASSWORD TAGNAME...
//
// Connects to the config centre, logs in, looks the float64 tags up by name,
// saves three values of each, reads the snapshots and the stretch of history
// back, takes one polled round of their snapshot changes, and prints every
// call's result code and the per-record codes. The exit status is 0 when
// every step succeeded, 1 when one failed.
import com.korvane.qdjni.Jni_Velora;
import com.korvane.qdjni.LongWrapper;
import com.korvane.qdjni.QDJniRecord;
import com.korvane.qdjni.QDJniTime;

public final class TarnExample {
    private static final byte FLOAT64 = 4;
    private static final int QUALITY_GOOD = 0xC0;

    private TarnExample() {}

    // Prints a call's code; true when it succeeded.
    private static boolean ok(String call, int code) {
        System.out.printf("%-24s %d%s%n", call, code, code == 0 ? "" : " (failed)");
        return code == 0;
    }

    // Prints a batch call's code and its per-record codes (also when the
    // call failed: they say which records did); true when all are 0.
    private static boolean batchOk(String call, int code, String[] names, int[] codes) {
        boolean all = ok(call, code);
        for (int i = 0; i < names.length; ++i) {
            System.out.printf("  %s: %d%n", names[i], codes[i]);
            all &= codes[i] == 0;
        }
        return all;
    }

    private static int run(String[] args) throws InterruptedException {
        // A failed connect keeps its connection until disconnect: released
        // on every way out.
        int rc = Jni_Velora.connectEx(args[0], Integer.parseInt(args[1]), "", 0);
        try {
            if (!ok("connectEx", rc) || !ok("login", Jni_Velora.login(args[2], args[3])))
                return 1;
            String[] names = java.util.Arrays.copyOfRange(args, 4, args.length);
            int n = names.length;
            int[] ids = new int[n];
            for (int i = 0; i < n; ++i) {
                ids[i] = Jni_Velora.queryTagID(names[i]);
                // -1 stands for any failure.
                if (!ok("queryTagID " + names[i], ids[i] == -1 ? -1 : 0))
                    return 1;
                System.out.printf("  %s is tag %d%n", names[i], ids[i] & 0xFFFFFFFFL);
            }

            int[] codes = new int[n];
            int t0 = (int) (System.currentTimeMillis() / 1000) - 3;
            for (int round = 0; round < 3; ++round) {
                QDJniRecord[] recs = new QDJniRecord[n];
                for (int i = 0; i < n; ++i) {
                    recs[i] = new QDJniRecord();
                    recs[i].nSec = t0 + round;
                    recs[i].nQuality = QUALITY_GOOD;
                    recs[i].nTagType = FLOAT64;
                    recs[i].fFloat64 = 10.0 * (i + 1) + round;
                }
                if (!batchOk("saveSnapshots", Jni_Velora.saveSnapshots(ids, n, recs, codes), names, codes))
                    return 1;
            }

            QDJniRecord[] snaps = new QDJniRecord[n];
            for (int i = 0; i < n; ++i)
                snaps[i] = new QDJniRecord();
            if (!batchOk("querySnapShots", Jni_Velora.querySnapShots(ids, n, snaps, codes), names, codes))
                return 1;
            for (int i = 0; i < n; ++i)
                System.out.printf("  snapshot of %s: %s at %d%n", names[i], snaps[i].fFloat64, snaps[i].nSec);

            QDJniTime from = new QDJniTime(t0, (short) 0);
            QDJniTime to = new QDJniTime(t0 + 2, (short) 0);
            for (int i = 0; i < n; ++i) {
                QDJniRecord[] history = new QDJniRecord[8];
                if (!ok("queryRawRecords", Jni_Velora.queryRawRecords(ids[i], FLOAT64, from, to, history.length, history)))
                    return 1;
                int count = 0;
                while (count < history.length && history[count] != null)
                    ++count;
                System.out.printf("  history of %s: %d records%n", names[i], count);
            }
            return pollOnce(ids) ? 0 : 1;
        } finally {
            ok("disconnect", Jni_Velora.disconnect());
        }
    }

    // One polled round: register the tags (no callback: the library keeps
    // their changes), then take batches until one holds changes or 10 s
    // have passed, print its changes and free it.
    private static boolean pollOnce(int[] ids) throws InterruptedException {
        if (!ok("registerSnCallback", Jni_Velora.registerSnCallback(ids.length, ids)))
            return false;
        long deadline = System.nanoTime() + 10_000_000_000L;
        while (true) {
            LongWrapper handle = new LongWrapper();
            int rc = Jni_Velora.getRegisterTagSnHandle(handle);
            int count = rc == 0 ? Jni_Velora.getRegisterTagSnNum(handle.Value) : 0;
            if (rc != 0 || count > 0 || System.nanoTime() > deadline) {
                if (!ok("getRegisterTagSnHandle", rc))
                    return false;
                System.out.printf("%-24s %d%n", "getRegisterTagSnNum", count);
                int[] changed = new int[count];
                QDJniRecord[] changes = new QDJniRecord[count];
                Jni_Velora.getRegisterTagSn(handle.Value, changed, changes);
                for (int i = 0; i < count; ++i)
                    System.out.printf("  change of tag %d at %d (type %d)%n", changed[i] & 0xFFFFFFFFL,
                                      changes[i].nSec, changes[i].nTagType);
                Jni_Velora.freeRegisterTagSnHandle(handle.Value);
                // No change in 10 s counts as a failed step.
                return ok("polled round", count > 0 ? 0 : -1);
            }
            // Nothing yet: free the empty batch and ask again shortly.
            Jni_Velora.freeRegisterTagSnHandle(handle.Value);
            Thread.sleep(50);
        }
    }

    public static void main(String[] args) throws InterruptedException {
        if (args.length < 5) {
            System.err.println("usage: TarnExample CC_IP CC_PORT USER PASSWORD TAGNAME...");
            System.exit(2);
        }
        // The bridge declares the natives only; the program loads the library.
        System.loadLibrary("qdDataSDK");
        int status = run(args);
        System.out.println("TarnExample: " + (status == 0 ? "every step succeeded" : "a step failed"));
        System.exit(status);
    }
}
